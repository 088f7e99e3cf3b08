#pragma once
// Controller.review: the review prompt. For now its preparation only: the
// server's review picture is fetched into the picture cache ahead of time.
#include <functional>
#include <string>

#include "Module/object.hpp"

namespace kumori {

class Review : public EventEmitter {
public:
    bool prepared = false;

    // The picture's address: the server base followed by "assets/review.jpg".
    static std::string imageUrl();
    // Starts the picture's download when it is not cached, marks the prompt
    // prepared, then calls `callback` when given.
    void prepare(const std::function<void()>& callback = nullptr);
};

Review& review();
void resetReview();   // tests

}  // namespace kumori
