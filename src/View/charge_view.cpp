/*
 * Runs the potion screen, turning events from the charge and shop models into pictures that drift
 * in a walled physics box. create() stacks the layers in drawing order, starts the physics world
 * and subscribes to both models last. From then on onModel() fills or adds potions, and each is
 * entered in potion by key, in touches_ by picture address and in the world as a body. A frame
 * hook runs keepSpeed() over those bodies. A press released on a potion is reported by key, and
 * remove() takes the potion out of play and animates it away. destroy() has to undo all of it,
 * because the hook, listeners and tweens hold this.
 */
#include "View/charge_view.hpp"

#include <cmath>
#include <vector>

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Model/charge_model.hpp"
#include "Model/shop_model.hpp"
#include "Model/user_model.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/assets.hpp"
#include "platform/modules.hpp"
#include "platform/physics/physics.hpp"
#include "platform/runtime.hpp"
#include "platform/random.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

using platform::physics::BodyParams;
using platform::physics::BodyType;
using platform::physics::Shape;
using platform::physics::World;

std::unique_ptr<ChargeView>& instance() { return keptSlot<ChargeView>(); }

std::string img(const std::string& name) { return globals().ImgDir + name; }

// The walls: x, y of the top-left corner, width, height.
struct Wall {
    double x, y, w, h;
};
// The upright walls run the full height and the level ones the full width, so they cross at the
// corners and leave no gap to slip through.
std::vector<Wall> walls() {
    const double W = globals().W, H = globals().H;
    return {{50, 0, 10, H}, {W - 50, 0, 10, H}, {0, 250, W, 10}, {0, H - 280, W, 10}};
}

// Full bounce. Friction takes speed on glancing contacts and the solver adds
// some on bounces; keepSpeed holds the mean where the pushes put it.
constexpr double kPotionFriction = 0.3;
constexpr double kWallFriction = 0.5;
constexpr double kBounce = 1;
// The fastest a potion may go, in means of the pushes' speeds (the strongest
// push gives about twice the mean).
constexpr double kTopSpeedShare = 2.5;
// Boxes that cannot turn meet walls and each other face on, so friction
// takes the sideways part of every bounce until they only go back and forth
// along an axis. A potion heading closer than this (sine of ~20 degrees) to
// an axis is turned out to it, its speed kept: it leaves like a slanted bounce.
constexpr double kLeastSlant = 0.34;
constexpr double kBodyShare = 0.3;  // half extents of the body, of the picture's size

constexpr double kHeaderRowY = 70;
constexpr double kShareStripY = 400;

}  // namespace

// These are the inner faces of walls(): the left wall covers x 50 to 60 and the top one y 250 to
// 260, while the other two begin at W - 50 and H - 280. The numbers are written out in both places
// and have to change together.
ChargeView::Box ChargeView::box() { return {60, 260, globals().W - 50, globals().H - 280}; }

ChargeView::ChargeView() {
    modelListener_ = makeListener([this](const Event& e) { onModel(e); });
}

ChargeView::~ChargeView() { destroy(); }

// Gives null when the picture cannot be made, so the resulting members are checked before each
// use. The tap handler holds this, which is why the buttons must go with the group before the view
// does.
platform::ObjectPtr ChargeView::button(const std::string& image, double x, double y, const std::string& value,
                                       bool swallowTouches) {
    auto pic = platform::newImage(group.get(), img(image));
    if (!pic) return nullptr;
    pic->x = x;
    pic->y = y;
    pic->name = value;
    pic->addTap([this, value](const platform::TapEvent&) {
        tapped(value);
        return true;
    });
    // The cap and recover buttons stand inside the potion box, where a touch let through could
    // also reach a potion beneath. The consume button, at y 70, is above the box and passes false.
    if (swallowTouches) pic->addTouch([](const platform::TouchEvent&) { return true; });
    return pic;
}

platform::ObjectPtr ChargeView::hitArea(double cx, double cy, const std::string& value) {
    auto r = platform::newRect(group.get(), cx, cy, 100, 100);
    r->alpha = globals().HitTestAlha;
    // A hit-testable object takes taps however faint its alpha is; without this a nearly or fully
    // transparent area would be passed over.
    r->isHitTestable = true;
    r->name = value;
    r->addTap([this, value](const platform::TapEvent&) {
        tapped(value);
        return true;
    });
    r->addTouch([](const platform::TouchEvent&) { return true; });
    return r;
}

bool ChargeView::create(platform::Group* parent) {
    // A second build would subscribe and hook the frame twice, so an existing screen is left as it
    // is.
    if (group) return false;
    const double W = globals().W, H = globals().H;
    group = platform::newGroup(parent);
    group->name = "charge_view";

    // 1. Background: swallows what no potion or button takes.
    if (auto bg = display::newImage(group.get(), img("bg.jpg"))) {
        bg->addTap([](const platform::TapEvent&) { return true; });
        bg->addTouch([](const platform::TouchEvent&) { return true; });
    }
    // 2. Header (placed by the header module).
    headerSlot = platform::newGroup(group.get());
    headerView = header().new_();
    if (auto g = headerView->show(false)) headerSlot->insert(g);
    // 3. Potions.
    potions = platform::newGroup(group.get());
    potions->name = "potions";

    // 4. Walls.
    World::get().start();
    // Without gravity a potion's motion comes from its first push, its bounces and keepSpeed()
    // alone.
    World::get().setGravity(0, 0);
    frameHook_ = platform::Runtime::get().addEnterFrame([this](const platform::FrameEvent&) { keepSpeed(); });
    for (const auto& w : walls()) {
        // walls() gives top-left corners but newRect takes a centre: the left wall {50, 0, 10, H}
        // is placed at (55, H / 2).
        auto r = platform::newRect(group.get(), w.x + w.w / 2, w.y + w.h / 2, w.w, w.h);
        r->alpha = globals().HitTestAlha;
        r->isHitTestable = true;
        r->name = "wall";
        BodyParams p;
        p.type = BodyType::Static;
        p.friction = kWallFriction;
        p.bounce = kBounce;
        World::get().addBody(r, p);
    }

    // 5-7. Cap buttons (review above share) and the share strip.
    shareCapButton = button("charge/limit.png", W - 120, H - 380, "share", true);
    // Both cap buttons share one spot. This one is made later and covers the share button, which
    // comes within reach once changeStatus() has hidden the review button.
    reviewCapButton = button("charge/limit.png", W - 120, H - 380, "review", true);
    if (auto strip = platform::newImage(group.get(), img("share/btn.png"))) {
        strip->x = W - 120;
        strip->y = kShareStripY;
        // The strip is split into two halves, each with its area at the middle: a strip 200 wide
        // puts them 50 to the left and right of its centre.
        const double quarter = strip->width / 4;
        lineArea = hitArea(strip->x - quarter, kShareStripY, "line");
        twitterArea = hitArea(strip->x + quarter, kShareStripY, "twitter");
    }
    // 8. Footer (placed by the footer module).
    footerSlot = platform::newGroup(group.get());
    footerView = footer().new_();
    if (auto g = footerView->show()) footerSlot->insert(g);

    // 9-11. Consume, recovery, item count.
    consumeButton = button("charge/consume.png", W - 180, kHeaderRowY, "consume", false);
    recoverButton = button("charge/recover.png", 120, kShareStripY, "charge", true);
    // Leaves 40 to the right of the consume button. One 200 wide gives W - 180 + 100 + 40 = W -
    // 40, the same place as the fallback for a missing picture.
    const double countX = consumeButton ? consumeButton->x + consumeButton->width / 2 + 40 : W - 40;
    itemCount = number::newImage(group.get(), UserInfo::item(), img("number"), countX, kHeaderRowY);

    // changeStatus() counts a review as done when isDeveloped is set, but not a share, so the
    // share button has to be hidden here.
    if (globals().isDeveloped) {
        if (shareCapButton) shareCapButton->isVisible = false;
        if (reviewCapButton) reviewCapButton->isVisible = false;
    }
    changeStatus();
    dispatchEvent({{"name", event::chargeViewCreateFinish}});
    // Subscribed after the layers exist, since a model event leads straight to fillPotions() or
    // addPotion(), which draw into potions.
    charge_model().addEventListener(modelListener_);
    shop_model().addEventListener(modelListener_);
    return true;
}

// Whatever could still call in is cut off first: model events, the frame hook, the world, then the
// tagged tweens whose callbacks hold this. The pictures are taken down after that. Clearing group
// makes a second call, such as the one from the destructor, do nothing.
void ChargeView::destroy() {
    if (!group) return;
    charge_model().removeEventListener(modelListener_);
    shop_model().removeEventListener(modelListener_);
    if (frameHook_) platform::Runtime::get().removeEnterFrame(frameHook_);
    frameHook_ = 0;
    World::get().stop();
    platform::Transitions::get().cancelTag(kTag);
    if (headerView) headerView->hide();
    if (footerView) footerView->hide();
    headerView.reset();
    footerView.reset();
    group->removeSelf();
    group.reset();
    potions.reset();
    headerSlot.reset();
    footerSlot.reset();
    shareCapButton.reset();
    reviewCapButton.reset();
    consumeButton.reset();
    recoverButton.reset();
    lineArea.reset();
    twitterArea.reset();
    itemCount.reset();
    potion.clear();
    touches_.clear();
}

void ChargeView::tapped(const std::string& value) {
    sound().play("push");
    dispatchEvent({{"name", event::chargeViewTapEventListener}, {"value", value}});
}

// The init and full-charge events rebuild the whole set from the model's potionNum, while a timer
// event adds a single potion to those already floating. In both cases the pictures are in place
// before the view's own event goes out.
void ChargeView::onModel(const Event& e) {
    const std::string name = e.value("name", "");
    if (name == "charge_model-init-finish" || name == "charge_model-fullCharge-finish") {
        fillPotions(charge_model().potionNum);
    } else if (name == "charge_model-startTimerListener-finish") {
        addPotion();
        dispatchEvent({{"name", event::chargeViewCreatePotion}});
    } else if (name == "shop_model-consumeInit" || name == "shop_model-consumeUnmanaged" ||
               name == "shop_model-share") {
        auto data = e.find("data");
        // A missing my_item arrives as a JSON null, which updateItem() passes over, so the old
        // count stays on screen.
        if (data != e.end() && data->is_object()) updateItem(data->value("my_item", nlohmann::json()));
    }
}

// The key, picture number and offset are drawn before the isShown() check, so a call without a
// screen still uses up those random numbers. The two force draws come later and are skipped then.
void ChargeView::addPotion() {
    const std::string key = string_random(kKeyLength, "%l%d");
    auto& rnd = platform::Random::get();
    const int n = static_cast<int>(rnd.range(1, assets::ChargeObjectCount));
    const double a = static_cast<double>(rnd.range(-kSpread, kSpread));
    const double b = static_cast<double>(rnd.range(-kSpread, kSpread));
    if (!isShown()) return;
    auto pic = platform::newImage(potions.get(), img(assets::chargeObjectImage(n)));
    if (!pic) return;
    pic->x = globals().W / 2 + a;
    pic->y = globals().H / 2 + b;
    pic->name = "potion:" + key;

    // The handler captures the bare address: holding the ObjectPtr would let the picture own a
    // handler that owns the picture, and neither would be freed. The address also serves as the
    // key in touches_.
    platform::DisplayObject* raw = pic.get();
    Touch t;
    t.touch = pic->addTouch([this, key, raw](const platform::TouchEvent& e) {
        auto it = touches_.find(raw);
        // A potion without an entry is out of play; its touch is swallowed without a report.
        if (it == touches_.end()) return true;
        switch (e.phase) {
            case platform::TouchPhase::Began:
                it->second.focused = true;
                break;
            case platform::TouchPhase::Ended:
                // A release counts when the press began on this same potion. A finger that slid in
                // from elsewhere finds focused false and reports nothing.
                if (it->second.focused) {
                    it->second.focused = false;
                    dispatchEvent({{"name", event::chargeViewTouchEventListener}, {"value", key}, {"target", key}});
                }
                break;
            case platform::TouchPhase::Cancelled:
                it->second.focused = false;
                break;
            case platform::TouchPhase::Moved:
                break;
        }
        return true;
    });
    pic->addTap([](const platform::TapEvent&) { return true; });
    touches_[raw] = t;

    BodyParams p;
    p.type = BodyType::Dynamic;
    p.density = 1;
    p.friction = kPotionFriction;
    p.bounce = kBounce;
    p.isFixedRotation = true;
    Shape s;
    // The body is smaller than the picture: 100 wide gives half extents of 30, a body 60 wide, so
    // the rims of two pictures overlap a little before they bounce.
    s.halfWidth = kBodyShare * pic->width;
    s.halfHeight = kBodyShare * pic->height;
    p.shape = s;
    // Each axis gets -6000 to 6000 after scaling. Both draws can be 0, which leaves the potion at
    // rest until another one hits it.
    const double fx = static_cast<double>(rnd.range(-kForceMax, kForceMax));
    const double fy = static_cast<double>(rnd.range(-kForceMax, kForceMax));
    if (auto* body = World::get().addBody(pic, p)) body->applyForce(fx * kForceScale, fy * kForceScale);
    potion[key] = pic;
}

// Works on the sum over all waiting potions, not on each one. If two were recorded at 100 and 300
// and now move at 90 and 230, the factor is 400 / 320 = 1.25 and they leave at 112.5 and 287.5,
// under the cap of 2.5 * 400 / 2 = 500. Collected potions have left touches_ and drop out of both
// sums.
void ChargeView::keepSpeed() {
    double speed = 0, cruise = 0;
    std::vector<platform::physics::Body*> bodies;
    for (auto& [object, t] : touches_) {
        auto* body = World::get().body(const_cast<platform::DisplayObject*>(object));
        if (!body) continue;
        const auto [vx, vy] = body->getLinearVelocity();
        const double v = std::hypot(vx, vy);
        // The first step after its push sets the speed it keeps.
        if (t.cruise < 0) t.cruise = v;
        speed += v;
        cruise += t.cruise;
        bodies.push_back(body);
    }
    // With every potion at rest there is no heading to scale, and the factor would divide by zero.
    if (bodies.empty() || speed <= 0 || cruise <= 0) return;
    // Friction takes some speed at every contact: what it took is given back
    // at once, shared out in proportion.
    const double factor = cruise / speed;
    // No single potion runs away either: at most the fastest push could give.
    const double cap = kTopSpeedShare * cruise / static_cast<double>(bodies.size());
    for (auto* body : bodies) {
        auto [vx, vy] = body->getLinearVelocity();
        const double v = std::hypot(vx, vy);
        if (v <= 0) continue;
        const double wanted = std::min(v * factor, cap);
        // The part across the main axis, at least kLeastSlant of the speed.
        double& minor = std::fabs(vx) < std::fabs(vy) ? vx : vy;
        // minor and major are references to vx and vy, so writing to them turns the heading. These
        // are local copies; the body changes at setLinearVelocity().
        double& major = &minor == &vx ? vy : vx;
        // At speed 100 with vx 10 and vy 99.5, vx is raised to 34 and vy becomes sqrt(10000 -
        // 1156), about 94, so the length stays 100. A part of exactly 0 has no side to keep and
        // gets a random one.
        if (std::fabs(minor) < kLeastSlant * v) {
            const double side =
                minor != 0 ? std::copysign(1.0, minor) : (platform::Random::get().range(0, 1) == 0 ? -1.0 : 1.0);
            minor = side * kLeastSlant * v;
            major = std::copysign(std::sqrt(v * v - minor * minor), major);
        }
        body->setLinearVelocity(vx * wanted / v, vy * wanted / v);
    }
}

void ChargeView::clearPotions() {
    for (auto& [key, pic] : potion) {
        // A potion in its collect animation goes with its own layer.
        if (!potions || pic->parent() != potions.get()) continue;
        // The body and the touch entry are both looked up by the picture's address, so they go
        // while the picture is still held.
        World::get().removeBody(pic.get());
        touches_.erase(pic.get());
        pic->removeSelf();
    }
    potion.clear();
}

// Clearing comes before the screen check. A count of 0 or less leaves the box empty and still
// reports the fill.
void ChargeView::fillPotions(int n) {
    clearPotions();
    if (!isShown()) return;
    for (int i = 0; i < n; ++i) addPotion();
    dispatchEvent({{"name", event::chargeViewCreatePotions}});
}

// The entry stays in potion after a removal. Calling again with the same key ends at the parent
// check of the other overload, since the picture has moved to its own layer.
void ChargeView::remove(const std::string& key) {
    auto it = potion.find(key);
    if (it != potion.end()) remove(it->second);
}

void ChargeView::remove(const platform::ObjectPtr& picture) {
    if (!group || !picture || !potions || picture->parent() != potions.get()) return;
    auto t = touches_.find(picture.get());
    if (t != touches_.end()) {
        // From here a further press on the picture cannot report its key again.
        picture->removeListener(t->second.touch);
        touches_.erase(t);
    }
    // The body must go before the tweens, or the physics would keep moving a picture that is being
    // animated.
    World::get().removeBody(picture.get());

    auto layer = platform::newGroup(group.get());
    layer->name = "collect";
    layer->insert(picture);
    if (auto hand = platform::newImage(layer.get(), img("charge/hand.png"))) {
        hand->x = picture->x;
        hand->y = picture->y;
    }
    platform::TweenParams grow;
    grow.time = 100;
    grow.easing = "inBack";
    grow.tag = kTag;
    grow.xScale = grow.yScale = 1.2;
    // The capture keeps layer and picture alive between the two tweens. After 100 ms of growing,
    // the picture spins two and a half turns in 500 ms while it shrinks and fades; the removal
    // event follows once the layer is gone.
    grow.onComplete = [this, layer, picture](platform::DisplayObject*) {
        platform::TweenParams spin;
        spin.time = 500;
        spin.tag = kTag;
        spin.rotation = 900;
        spin.xScale = spin.yScale = 0.01;
        spin.alpha = 0;
        spin.onComplete = [this, layer](platform::DisplayObject*) {
            layer->removeSelf();
            dispatchEvent({{"name", event::chargeViewRemove}});
        };
        platform::Transitions::get().to(picture, spin);
    };
    platform::Transitions::get().to(picture, grow);
}

void ChargeView::updateItem(const nlohmann::json& count) {
    auto n = toNumber(count);
    if (!n || !itemCount) return;
    itemCount->text(*n);
}

// This hides and never shows again, so a button comes back with a newly built screen. The review
// flag sent is also true when isDeveloped is set, whatever the record says.
void ChargeView::changeStatus() {
    const bool twitter = playerInfo().number(recordKey::twitter) == 1;
    const bool review = playerInfo().number(recordKey::review) == 1 || globals().isDeveloped;
    if (twitter && shareCapButton) shareCapButton->isVisible = false;
    if (review && reviewCapButton) reviewCapButton->isVisible = false;
    dispatchEvent({{"name", event::chargeViewChangeStatusFinish}, {"twitter", twitter}, {"review", review}});
}

std::string ChargeView::keyOf(const platform::DisplayObject* picture) const {
    for (const auto& [key, pic] : potion)
        if (pic.get() == picture) return key;
    return "";
}

ChargeView& charge_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<ChargeView>();
    return *v;
}

// Emptying the slot runs the destructor, and that calls destroy().
void resetChargeView() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kChargeViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.charge_view", resetChargeView);

}  // namespace kumori
