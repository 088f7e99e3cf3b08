/*
 * Puts tutorial pages and finger pointers over the stage and reports taps on them. Both rest on
 * newLayer(), a full-screen tap area that dispatches its status; a tap hides nothing by itself, so
 * the listener calls the matching hide method. Pages share the one `page` slot, while the select,
 * charge and dislike hints each have a Pointer with its own layer, finger and timer, run by
 * showPointer() and hidePointer().
 */
#include "View/tutorial_view.hpp"

#include <memory>

#include "Module/assets.hpp"
#include "Module/display.hpp"
#include "Module/events.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/number.hpp"
#include "Module/veil.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

using platform::Group;
using platform::GroupPtr;
using platform::ObjectPtr;

// A picture under the images folder with its anchor at (ax, ay) placed at (x, y).
ObjectPtr picture(Group* parent, const std::string& name, double x, double y, double ax = 0.5, double ay = 0.5) {
    return display::newImageAt(parent, globals().ImgDir + name, x, y, ax, ay);
}

std::unique_ptr<TutorialView>& instance() { return keptSlot<TutorialView>(); }

}  // namespace

TutorialView::~TutorialView() {
    // The pointer timers repeat without end, so any still running are cancelled with the view.
    // Layers are not taken off the stage here; resetTutorialView() hides them before it drops the
    // view.
    for (Pointer* p : {&select_, &charge_, &dislike_})
        if (p->timer) platform::Timers::get().cancel(p->timer);
}

void TutorialView::init() { dispatchEvent({{"name", event::tutorialViewInitFinish}}); }

// A full-screen layer on top of the stage: it swallows every touch and its tap
// reports `status`.
GroupPtr TutorialView::newLayer(const std::string& status) {
    const Globals& g = globals();
    auto layer = platform::newGroup(nullptr);
    layer->name = "tutorial_" + status;
    auto area = platform::newRect(layer.get(), g.W / 2, g.H / 2, g.W, g.H);
    area->alpha = g.HitTestAlha;
    area->isHitTestable = true;
    area->name = status;
    // The layer owns the area and so this handler; a strong pointer would form a cycle and keep
    // the layer alive. A layer already taken off the stage reports nothing.
    std::weak_ptr<Group> self = layer;
    area->addTap([this, self, status](const platform::TapEvent&) {
        if (auto l = self.lock(); l && !l->removed())
            dispatchEvent({{"name", event::tutorialViewTapFinish}, {"status", status}});
        return true;
    });
    area->addTouch([](const platform::TouchEvent&) { return true; });
    return layer;
}

void TutorialView::showTutorial(int n) {
    // A page already up stays, so hideTutorial() has to come before the next number. Numbers
    // outside 1 to kPages are ignored.
    if (page || n < 1 || n > kPages) return;
    const Globals& g = globals();
    const std::string status = "tutorial" + std::to_string(n);
    page = platform::newGroup(nullptr);
    page->name = "tutorial_page";
    pageNumber = n;
    createBlackFilter(0, 0, g.W, g.H, page.get(), std::vector<double>{0, 0, 0, 200});
    picture(page.get(), assets::tutorialPageImage(n), g.W / 2, kPageCentreY);
    picture(page.get(), "tutorial/next.png", g.W / 2, kPageCentreY + kNextDrop * g.H);
    // The tap area is the layer's own filter, laid on top of the page.
    auto area = newLayer(status);
    // newLayer() places its group on the stage itself; moving it into the page lets the single
    // removeSelf() in hideTutorial() take it away too.
    page->insert(area);
    dispatchEvent({{"name", event::tutorialViewShowTutorial}, {"value", status}});
}

void TutorialView::hideTutorial() {
    if (!page) return;
    page->removeSelf();
    page.reset();
    pageNumber = 0;
}

// Does nothing while this pointer's layer is up. `p.layer` points to the GroupPtr that holds the
// layer, so filling it here also sets the view's own member. If the finger picture is missing, the
// layer stays up and still takes taps, but no timer starts.
void TutorialView::showPointer(Pointer& p, const std::string& status, const std::string& card, double fingerX,
                               double fingerY, double rotation) {
    if (*p.layer) return;
    const Globals& g = globals();
    *p.layer = newLayer(status);
    picture(p.layer->get(), card, g.W / 2, g.H / 2);
    p.finger = picture(p.layer->get(), "tutorial/finger.png", fingerX, fingerY);
    if (!p.finger) return;
    p.finger->name = "finger";
    p.finger->rotation = rotation;
    // Up 50 over 800 ms, down again, repeating while shown.
    const double restY = p.finger->y;
    std::weak_ptr<platform::DisplayObject> weak = p.finger;
    // Both ends are computed from the resting y, not from the current one, so repeated moves
    // cannot drift. The weak pointer lets a late call end quietly once the finger is gone.
    auto move = [weak, restY](bool up) {
        auto f = weak.lock();
        if (!f || f->removed()) return;
        platform::TweenParams t;
        t.time = kPointerMs;
        t.y = up ? restY - kPointerTravel : restY;
        platform::Transitions::get().to(f, t);
    };
    move(true);
    // The first move goes up at once; then count 1 brings the finger down at 800 ms, count 2 up
    // again at 1600 ms, and so on. The final 0 means no limit, so the timer runs until it is
    // cancelled.
    p.timer = platform::Timers::get().performWithDelay(
        kPointerMs, [move](const platform::TimerEvent& e) { move(e.count % 2 == 0); }, 0);
}

void TutorialView::hidePointer(Pointer& p) {
    if (!*p.layer) return;
    // The timer stops before the tween is cancelled, so it cannot start another one on a finger
    // that is being removed. Zeroing the id tells the destructor that nothing is left to cancel.
    if (p.timer) platform::Timers::get().cancel(p.timer);
    p.timer = 0;
    if (p.finger) platform::Transitions::get().cancelObject(p.finger.get());
    p.finger.reset();
    (*p.layer)->removeSelf();
    p.layer->reset();
}

void TutorialView::showTutorialSelect() {
    const Globals& g = globals();
    showPointer(select_, "select", "tutorial/1.png", g.W / 2 + 150, g.H - 350, 0);
}
void TutorialView::hideTutorialSelect() { hidePointer(select_); }

void TutorialView::showTutorialCharge() {
    const Globals& g = globals();
    showPointer(charge_, "charge", "tutorial/2.png", g.W / 2 - 80, g.H - 120, 0);
}
void TutorialView::hideTutorialCharge() { hidePointer(charge_); }

void TutorialView::showTutorialDislike() {
    // showPointer() has this check too, but returning from it would not stop the lines below from
    // adding a second meter to the layer.
    if (dislikeLayer) return;
    const Globals& g = globals();
    // Has to run before the meter is drawn, because it creates the layer the meter goes into. The
    // finger is turned by 180 degrees and moves between y 200 and 150, below the meter.
    showPointer(dislike_, "dislike", "tutorial/3.png", g.W / 2 - 95, 200, 180);
    // A copy of the header's meter, under the pointer.
    Group* layer = dislikeLayer.get();
    picture(layer, "director/metor_bg.png", 150, 70);
    number::newImage(layer, 200, g.ImgDir + "number", 135, 70);
    picture(layer, assets::dislikeImage(5), 225, 88, 0.5, 1);
    // The meter's pictures were added after the finger and would cover it.
    if (dislike_.finger) dislike_.finger->toFront();
}
void TutorialView::hideTutorialDislike() { hidePointer(dislike_); }

TutorialView& tutorial_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<TutorialView>();
    return *v;
}

// Hides everything before dropping the view, since these layers sit on the stage and the
// destructor leaves them there. Each hide call does nothing when its part is not shown.
void resetTutorialView() {
    auto& v = instance();
    if (!v) return;
    v->hideTutorial();
    v->hideTutorialSelect();
    v->hideTutorialCharge();
    v->hideTutorialDislike();
    v.reset();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kTutorialViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.tutorial_view", resetTutorialView);

}  // namespace kumori
