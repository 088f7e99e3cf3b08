#pragma once
// Controller.review: the review prompt. The server's review picture is
// fetched into the picture cache ahead of time (prepare); show puts up the
// popup, remove fades it out. Events: "review-show" (grown in, still up and
// not yet tapped),
// "review-tapEventListener" {value: "review" | "close"}, "review-remove".
#include <functional>
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class Review : public EventEmitter {
public:
    bool prepared = false;

    // The picture's address: the server base followed by "assets/review.jpg".
    static std::string imageUrl();
    // Starts the picture's download when it is not cached, marks the prompt
    // prepared, then calls `callback` when given.
    void prepare(const std::function<void()>& callback = nullptr);

    platform::GroupPtr popup;  // while up (also while fading out)
    // Nothing while up or in restricted mode; prepares first when needed;
    // while another popup is open, waits until it closes.
    void show();
    // Fades the popup out and dispatches "review-remove"; true in every case.
    bool remove();
    bool isShown() const { return popup != nullptr; }

    // What a screen showing the prompt does with its events: the interstitial
    // steps aside while it is up; "review" opens the review page and marks
    // `reviewPending` (the reward comes on return), "close" remembers the phase
    // so the prompt waits. False for any other event.
    bool answerScreenEvent(const Event& e, bool& reviewPending);

private:
    bool fading_ = false;
    bool answered_ = false;  // tapped since it was put up
    bool waiting_ = false;   // asked for while another popup was open
};

Review& review();
void resetReview();  // tests

}  // namespace kumori
