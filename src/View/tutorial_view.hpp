#pragma once
// View.tutorial_view: the first-run overlay of the play screen. Four pages,
// then three pointers (reply buttons, the footer's charge button, the header's
// dislike meter). Each layer lies over the whole screen, absorbs every touch
// and reports its tap; the play scene decides the order.
//
// Events: "tutorial_view-init-finish"; "tutorial_view-showTutorial" (value
// "tutorial1".."tutorial4"); "tutorial_view-tap-finish" (status "tutorial1"..
// "tutorial4", "select", "charge" or "dislike").
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/timer.hpp"

namespace kumori {

class TutorialView : public EventEmitter {
public:
    static constexpr int kPages = 4;
    static constexpr double kPageAlpha = 200.0 / 255.0;
    static constexpr double kPageCentreY = 568;
    static constexpr double kNextDrop = 0.36;  // of the screen height, below the page
    static constexpr double kPointerTravel = 50;
    static constexpr double kPointerMs = 800;

    ~TutorialView() override;

    void init();  // dispatches "tutorial_view-init-finish"
    // Page n (1..4); nothing while a page is shown or for another n.
    void showTutorial(int n);
    void hideTutorial();
    void showTutorialSelect();
    void hideTutorialSelect();
    void showTutorialCharge();
    void hideTutorialCharge();
    void showTutorialDislike();
    void hideTutorialDislike();

    // The layers while shown.
    platform::GroupPtr page;
    int pageNumber = 0;  // of the page shown, 0 when none
    platform::GroupPtr selectLayer, chargeLayer, dislikeLayer;

private:
    struct Pointer {
        platform::GroupPtr* layer;
        platform::ObjectPtr finger;
        platform::TimerId timer = 0;
    };
    Pointer select_{&selectLayer, nullptr, 0};
    Pointer charge_{&chargeLayer, nullptr, 0};
    Pointer dislike_{&dislikeLayer, nullptr, 0};

    platform::GroupPtr newLayer(const std::string& status);
    void showPointer(Pointer& p, const std::string& status, const std::string& card, double fingerX, double fingerY,
                     double rotation);
    void hidePointer(Pointer& p);
};

TutorialView& tutorial_view();
void resetTutorialView();  // tests

}  // namespace kumori
