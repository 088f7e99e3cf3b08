/*
 * Keeps one figure on screen with her remarks, voice and the animation between two looks. create
 * makes the group and changeStatus puts a hidden figure in it; a timer then shows it and starts
 * move, whose tweens call one another while she stays. Remarks come from the cycle that comment
 * starts or from a tap. evolutionAvatar clears figure and bubble, then runs hop, blink and
 * finishEvolution in a group of its own and ends with an event. Tween callbacks hold weak pointers
 * and compare them with the current members, so those of a replaced figure or animation do
 * nothing.
 */
#include "Widget/avatar.hpp"

#include <algorithm>

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Model/avatar_model.hpp"
#include "Module/assets.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

constexpr double kBlinkTotalMs = 5000;
constexpr double kWhiteFadeMs = 800;
constexpr double kHopDistance = 10;
constexpr double kHopMs = 100;
constexpr double kHopPauseMs = 1000;
const platform::Color kBubbleTextColor{64, 64, 64, 255};

std::unique_ptr<Avatar>& avatarSlot() { return keptSlot<Avatar>(); }

// A removed ancestor takes the object off the stage too, so the whole parent chain is walked. Null
// passes; callers test for it first.
bool onStage(const platform::DisplayObject* o) {
    for (; o; o = o->parent())
        if (o->removed()) return false;
    return true;
}

// A full-screen layer that keeps taps and touches from what lies below.
std::shared_ptr<platform::RectObject> screenLayer(platform::Group* parent, platform::Color c) {
    const auto& g = globals();
    auto r = platform::newRect(parent, 0, 0, g.W, g.H);
    r->anchorX = r->anchorY = 0;
    r->fill = c;
    r->isHitTestable = true;
    r->addTap([](const platform::TapEvent&) { return true; });
    r->addTouch([](const platform::TouchEvent&) { return true; });
    return r;
}

// The picture of a look with its centre at (x, y).
platform::ObjectPtr figureAt(platform::Group* parent, int look, double x, double y) {
    auto pic = display::newImage(parent, globals().ImgDir + Avatar::imagePath(look));
    if (!pic) return nullptr;
    pic->anchorX = pic->anchorY = 0.5;
    pic->x = x;
    pic->y = y;
    return pic;
}

}  // namespace

Avatar::~Avatar() {
    platform::Timers::get().cancel(cycle_);
    platform::Timers::get().cancel(showTimer_);
    platform::Timers::get().cancel(pauseTimer_);
    endEvolution();
    if (group) group->removeSelf();
}

// Only the record's level is capped, at one past LookCount; a look passed in is just raised to 1
// if lower, so 0 gives 1 and 25 stays 25.
int Avatar::lookOf(std::optional<int> look) {
    // A record's level is bounded before the cast: a broken file may hold any number.
    int l = look ? *look
                 : static_cast<int>(std::clamp(playerInfo().number(recordKey::level, 1), 1.0, assets::LookCount + 1.0));
    return std::max(l, 1);
}

std::pair<int, int> Avatar::voiceRange(int look) {
    if (look <= 8) return {1, 8};
    if (look <= 12) return {9, 16};
    return {17, 38};
}

std::string Avatar::imagePath(int look) { return assets::avatarImage(look); }

// From 13 up each look evolves from 12: 15 gives 12, 5 gives 4, and 1 stays 1.
int Avatar::previousLook(int look) { return look >= 13 ? 12 : std::max(look - 1, 1); }

platform::GroupPtr Avatar::create(std::optional<int> look, bool voiceOnly) {
    if (!group || group->removed()) group = platform::newGroup();
    changeStatus(look, voiceOnly);
    // Set after changeStatus: replacing a figure passes through destroyAvatar, which writes
    // "dead", and remarkAttempt would then make no more remarks.
    status = "alive";
    return group;
}

void Avatar::changeStatus(std::optional<int> look, bool voiceOnly) {
    const int l = lookOf(look);
    image = globals().ImgDir + imagePath(l);
    if (avatar) {
        stopComment();
        destroyAvatar();
    }
    if (!group || group->removed()) return;

    auto figure = figureAt(group.get(), l, globals().W / 2, kFigureY);
    if (!figure) return;
    avatar = figure;
    const auto range = voiceRange(l);
    figure->addTap([this, voiceOnly, lowest = range.first, highest = range.second](const platform::TapEvent&) {
        if (voiceOnly)
            tapToVoice(lowest, highest);
        else
            tapToComment(lowest, highest);
        return true;
    });
    figure->isVisible = false;
    // Only the newest figure may be waiting to appear; the earlier timer is dropped before
    // showTimer_ is overwritten, or it could no longer be cancelled.
    platform::Timers::get().cancel(showTimer_);
    std::weak_ptr<platform::DisplayObject> weak = figure;
    showTimer_ = platform::Timers::get().performWithDelay(kShowDelayMs, [this, weak](const platform::TimerEvent&) {
        showTimer_ = 0;
        auto f = weak.lock();
        if (!f || f != avatar || !onStage(f.get())) return;
        f->isVisible = true;
        move();
    });
}

void Avatar::move() {
    if (!avatar || !onStage(avatar.get())) return;
    bob(avatar, true);
}

// Each finished tween starts the next in the opposite direction, so y runs 636, 641, 636 and so
// on, one second a leg. The chain ends by itself when the figure is replaced or leaves the stage,
// since the check comes before every new tween.
void Avatar::bob(const std::weak_ptr<platform::DisplayObject>& weak, bool down) {
    auto f = weak.lock();
    if (!f || f != avatar || !onStage(f.get())) return;
    platform::TweenParams p;
    p.time = kBobMs;
    p.easing = "inOutCubic";
    p.y = f->y + (down ? kBobDistance : -kBobDistance);
    p.onComplete = [this, weak, down](platform::DisplayObject*) { bob(weak, !down); };
    platform::Transitions::get().to(f, p);
}

std::string Avatar::randomRemark() const {
    const auto& remarks = avatar_model().comment();
    if (remarks.empty()) return kDefaultRemark;
    const auto i = platform::Random::get().range(0, static_cast<int64_t>(remarks.size()) - 1);
    return remarks[static_cast<size_t>(i)];
}

void Avatar::showBubble(const std::string& text) {
    if (!group || group->removed()) return;
    const auto& g = globals();
    commentGroup = platform::newGroup(group.get());
    // Hung on the screen, not on the figure: her group may stand off centre.
    double hangX = g.W / 2, hangY = g.H / 2 - kBubbleAboveMiddle;
    group->contentToLocal(g.W / 2, g.H / 2 - kBubbleAboveMiddle, hangX, hangY);
    commentGroup->x = hangX;
    commentGroup->y = hangY;

    double centreY = 0;
    if (auto pic = display::newImage(commentGroup.get(), g.ImgDir + "director/comment.png")) {
        pic->x = -pic->width / 2;
        pic->y = 0;
        centreY = pic->height / 2;
    }
    platform::TextOptions o;
    o.text = text.empty() ? kDefaultRemark : text;
    o.width = g.W - kBubbleTextInset;
    o.fontSize = 40;
    o.align = platform::TextAlign::Center;
    auto label = platform::newText(commentGroup.get(), o);
    // The height must be read before the font shrinks from 40 to 30, since the box keeps the
    // larger size. With a picture 200 high and a box of 80, the label's y is 100 + 20 = 120;
    // without the picture it is 20.
    const double boxHeight = label->height;  // as high as the text needs at size 40
    label->fontSize = kBubbleTextSize;
    label->boxHeight = boxHeight;
    label->touchStyle();
    label->fill = kBubbleTextColor;
    label->x = 0;
    label->y = centreY + boxHeight / 4;

    platform::popIn(commentGroup, kBubbleGrowMs);
}

// An even draw, half of them, replaces the bubble; an odd one leaves the present bubble standing.
// With status "dead" the bubble is taken away whatever the draw.
void Avatar::remarkAttempt() {
    const auto draw = platform::Random::get().range(1, 100);
    if (status == "dead") {
        destroyComment();
    } else if (draw % 2 == 0 && status == "alive") {
        destroyComment();
        showBubble(randomRemark());
    }
}

void Avatar::comment() {
    // One cycle at a time: a running one is replaced, so none is left that
    // nothing can stop.
    platform::Timers::get().cancel(cycle_);
    // The final 0 sets no limit on the ticks. They come each second and every tenth tries a
    // remark, so attempts are ten seconds apart, beginning with the direct call below.
    cycle_ = platform::Timers::get().performWithDelay(
        kCycleMs,
        [this](const platform::TimerEvent& e) {
            if (e.count % kCycleRemarkEvery == 0) remarkAttempt();
        },
        0);
    remarkAttempt();
}

void Avatar::stopComment() {
    destroyComment();
    if (cycle_ != 0) {
        status = "dead";
        platform::Timers::get().cancel(cycle_);
        cycle_ = 0;
    }
}

void Avatar::tapToComment(int lowest, int highest) {
    sound().randomPlay(lowest, highest);
    destroyComment();
    showBubble(randomRemark());
}

void Avatar::tapToVoice(int lowest, int highest) { sound().randomPlay(lowest, highest); }

void Avatar::destroyComment() {
    if (commentGroup) commentGroup->removeSelf();
    commentGroup.reset();
}

void Avatar::destroyAvatar() {
    if (avatar) avatar->removeSelf();
    avatar.reset();
    status = "dead";
}

void Avatar::destroy() {
    stopComment();
    platform::Timers::get().cancel(showTimer_);
    showTimer_ = 0;
    if (group) group->removeSelf();
    group.reset();
    avatar.reset();
}

// Plays the step into the look the record already holds, so the level must be raised before the
// call. Her figure and bubble go in either case, and she stays off the screen until create or
// changeStatus is called again.
void Avatar::evolutionAvatar() {
    const int look = lookOf(std::nullopt);
    if (avatar) {
        platform::Transitions::get().cancelAll();
        stopComment();
        destroyAvatar();
    }
    destroyComment();

    // Looks 2 to 18 with storyPhase below 14 get the animation. Otherwise the event is sent within
    // this very call, so listeners must be added beforehand.
    if (!(look > 1 && look < 19 && playerInfo().number(recordKey::storyPhase, 1) < 14)) {
        dispatchEvent({{"name", event::avatarEvolutionAvatarFinish}});
        return;
    }

    sound().stop(sound().loopPlayer);
    sound().loopPlayer = 0;
    sound().play("evolution");

    const auto& g = globals();
    if (evolutionGroup) evolutionGroup->removeSelf();
    evolutionGroup = platform::newGroup();
    evolutionGroup->name = "evolution";
    // Insertion order is drawing order: black ground, figure, white sheet still transparent, title
    // on top. finishEvolution therefore drops the title before it fades the white in.
    screenLayer(evolutionGroup.get(), {0, 0, 0, 255});
    evolutionFigure_ = figureAt(evolutionGroup.get(), previousLook(look), g.W / 2, kFigureY);
    evolutionWhite_ = screenLayer(evolutionGroup.get(), {255, 255, 255, 255});
    evolutionWhite_->alpha = 0;
    evolutionTitle_ = display::newImage(evolutionGroup.get(), g.ImgDir + "evolution/title.png");
    if (evolutionTitle_) {
        evolutionTitle_->anchorX = evolutionTitle_->anchorY = 0.5;
        evolutionTitle_->x = g.W / 2;
        evolutionTitle_->y = 100;
    }
    hop(0);
}

bool Avatar::evolutionRunning(const std::weak_ptr<platform::Group>& weak) const {
    auto grp = weak.lock();
    return grp && grp == evolutionGroup && !grp->removed();
}

// From 636 the figure goes to 626, 636, 626 and back to 636, 100 ms each; step 4 waits a second.
// Without a picture only the pause is left, and blink then finishes at once.
void Avatar::hop(int step) {
    // Up, down, up, down; then a pause before the blinking.
    std::weak_ptr<platform::Group> weak = evolutionGroup;
    if (step == 4 || !evolutionFigure_) {
        pauseTimer_ = platform::Timers::get().performWithDelay(kHopPauseMs, [this, weak](const platform::TimerEvent&) {
            pauseTimer_ = 0;
            if (evolutionRunning(weak)) blink(0, true);
        });
        return;
    }
    platform::TweenParams p;
    p.time = kHopMs;
    p.y = evolutionFigure_->y + (step % 2 == 0 ? -kHopDistance : kHopDistance);
    p.onComplete = [this, weak, step](platform::DisplayObject*) {
        if (evolutionRunning(weak)) hop(step + 1);
    };
    platform::Transitions::get().to(evolutionFigure_, p);
}

// total is the fade time played so far. Seven fades of 500 ms lead to 3500 and five of 300 to
// 5000; the next call is a fade out with 5000 + 300 >= 5000 and ends it. Because the end is tested
// only before a fade out, the figure is left fully visible.
void Avatar::blink(double total, bool fadeOut) {
    const double d = total <= 3000 ? 500 : total <= kBlinkTotalMs ? 300 : 100;
    if (!evolutionFigure_ || (fadeOut && total + d >= kBlinkTotalMs)) {
        finishEvolution();
        return;
    }
    total += d;
    platform::TweenParams p;
    p.time = d;
    p.alpha = fadeOut ? 0 : 1;
    std::weak_ptr<platform::Group> weak = evolutionGroup;
    p.onComplete = [this, weak, total, fadeOut](platform::DisplayObject*) {
        if (evolutionRunning(weak)) blink(total, !fadeOut);
    };
    platform::Transitions::get().to(evolutionFigure_, p);
}

void Avatar::finishEvolution() {
    if (evolutionTitle_) evolutionTitle_->removeSelf();
    evolutionTitle_.reset();
    std::weak_ptr<platform::Group> weak = evolutionGroup;
    platform::TweenParams p;
    p.time = kWhiteFadeMs;
    p.alpha = 1;
    p.onComplete = [this, weak](platform::DisplayObject*) {
        if (!evolutionRunning(weak)) return;
        // Torn down before the event, so a listener can show the new look without the old layers
        // over it.
        endEvolution();
        dispatchEvent({{"name", event::avatarEvolutionAvatarFinish}, {"evolution", true}});
    };
    platform::Transitions::get().to(evolutionWhite_, p);
}

void Avatar::endEvolution() {
    if (evolutionGroup) evolutionGroup->removeSelf();
    evolutionGroup.reset();
    evolutionFigure_.reset();
    evolutionWhite_.reset();
    evolutionTitle_.reset();
}

Avatar& avatar() {
    auto& a = avatarSlot();
    if (!a) a = std::make_unique<Avatar>();
    return *a;
}

// The old object's destructor removes its figure and timers; references taken earlier from
// avatar() no longer hold.
void resetAvatar() { avatarSlot() = std::make_unique<Avatar>(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAvatarEntered =
    platform::Modules::get().add(platform::Modules::Layer::Widget, "Widget.avatar", resetAvatar);

}  // namespace kumori
