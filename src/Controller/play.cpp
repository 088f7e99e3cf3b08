/*
 * Drives the reply loop of the play screen from the events of its views, services and timers.
 * While the screen is entered one listener hears all sources; onEvent offers an event to
 * onReplyEvent first and passes what that declines to onFeverEvent. A reply runs from onSelect
 * through the confirmation and loading popups to director().next, whose verdict comes back as an
 * event to onNextFinish. Books are spent there, the level changes in onSuccess or onFailure, and
 * backToReplies opens the next round. enter and leave must pair up, since leave takes down the
 * listeners, ad slots and view that enter set up.
 */
#include "Controller/play.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Widget/avatar.hpp"
#include "Controller/director.hpp"
#include "Service/experience.hpp"
#include "Widget/footer.hpp"
#include "Widget/header.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Controller/start.hpp"
#include "Service/strength.hpp"
#include "Model/avatar_model.hpp"
#include "Model/shop_model.hpp"
#include "Model/story_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/number.hpp"
#include "Module/veil.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "Plugin/share/share.hpp"
#include "View/play_view.hpp"
#include "View/tutorial_view.hpp"
#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/scene.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::unique_ptr<Play>& instance() { return keptSlot<Play>(); }

constexpr const char* kNotEnoughTitle = "本がたりません";
constexpr const char* kNotEnoughMessage =
    "チャージページで本を貯めましょう！\n\nチャージ回復のぷよぷよを使うとすぐに本が集まります！";

// The sources the scene follows while it is entered.
std::vector<EventEmitter*> sources() {
    // Built anew at each call because a module that was reset may live at another address, as
    // director() does. enter, leave and resetPlay all walk this list, so a source added here is
    // both followed and released.
    return {&user_model(), &shop_model(), &play_view(),     &director(),    &experience(),  &strength(), &avatar(),
            &header(),     &footer(),     &tutorial_view(), &share_timer(), &fever_timer(), &ads()};
}

}  // namespace

namespace play_parts {

// Gives null both for a non-object and for a missing key, so lookups can be chained: onSelect
// reads "params" from a "target" that may not be there.
nlohmann::json member(const Event& e, const char* key) {
    if (!e.is_object()) return nullptr;
    auto it = e.find(key);
    return it != e.end() ? *it : nlohmann::json();
}

double now() { return static_cast<double>(platform::Clock::get().wallSeconds()); }

bool restricted() { return globals().isDeveloped; }

double rareItem() { return UserInfo::rare_item().value_or(0); }

// A missing number reads as 0, so an unset tutorial counts as not done, and an unset level is
// lifted to 1 by the max in onSuccess and onFailure.
double record(const char* key) { return playerInfo().number(key, 0); }

void setRecord(const char* key, double value) { playerInfo().set(key, numberJson(value)); }

// The timer's id is dropped, so a pending call cannot be cancelled and may run after the screen is
// left; fn must own what it needs or check `entered` first.
void later(double ms, std::function<void()> fn) {
    platform::Timers::get().performWithDelay(ms, [fn = std::move(fn)](const platform::TimerEvent&) { fn(); });
}

void stopMusic() {
    Sound& s = sound();
    s.stop(s.loopPlayer);
    s.loopPlayer = 0;
}

void restartMusic() {
    stopMusic();
    sound().loopPlay("home");
}

void alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
           std::function<void(int)> done) {
    platform::Alerts::get().show(title, message, buttons, std::move(done));
}

bool recoveredByShare() {
    // For a fever that began at 1000, a share time of 1120 or later counts and 1119 does not; two
    // unset times compare 0 with 120, which is false.
    return record(recordKey::feverShare) >= record(recordKey::feverTime) + Director::kFeverSeconds;
}

ShareOptionsPtr shareOptions(const std::string& type) {
    auto o = std::make_shared<ShareOptions>();
    o->type = type;
    o->service = "twitter";
    o->message = globals().default_message;
    o->url = globals().urlBase + "sc.php";
    o->image = ShareImageOption{globals().ImgDir + "share/basic.jpg", std::nullopt};
    return o;
}

void openStore() {
    if (restricted())
        ads().show("interstitial");
    else
        openServerPage("store.php");
}

}  // namespace play_parts

using namespace play_parts;

Play::Play() {
    listener = makeListener([this](const Event& e) { onEvent(e); });
    // Kept apart from the main listener, which leave detaches: the reward's answer may come when
    // the player is already on another scene. Both lambdas hold `this`, so resetPlay takes them
    // off before the object goes.
    incentiveListener = makeListener([this](const Event& e) {
        if (eventText(e, "name") == "shop_model-share") onShopShare(e);
    });
}

std::string Play::resultIncentiveType(const std::string& prefix) {
    const std::tm t = platform::Clock::get().localTime();
    char stamp[32];
    // Months count from 0 and years from 1900 in std::tm, hence the offsets; the five fields make
    // 12 digits, down to the minute.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
    // Two shares at the same level within one minute differ only by this draw. Level 5 and a draw
    // of 42 give "failure-5-", the 12 digits, then "-42".
    const auto n = platform::Random::get().range(1, 1000);
    return prefix + number::numberText(record(recordKey::level)) + "-" + stamp + "-" + std::to_string(n);
}

void Play::enter(const std::string& previous, platform::Group* sceneView) {
    // 1. The recovery clocks' windows from the record.
    share_timer().boarder_time = record(recordKey::feverShare);
    fever_timer().boarder_time = record(recordKey::feverTime);

    // 2. One listener on every source.
    for (EventEmitter* s : sources()) s->addEventListener(listener);
    // Set before the view and the tutorial start, whose events can arrive while enter is still
    // running and go through the same listener.
    entered = true;
    loginOfferPending = false;
    loginOfferAfterTutorial = false;

    // 3. The view; its create-finish draws a pair, and a second pair is drawn.
    auto group = play_view().create();
    if (group && sceneView) sceneView->insert(group);
    // Without a new group from create, the view's existing one is used. `object` is a plain
    // pointer that owns nothing, so leave clears it.
    object = group ? group.get() : play_view().group.get();
    placeParts();
    story_model().loadAction();

    // 4. The tutorial answers at once (step 10).
    tutorial_view().init();

    // 5. The screenshot for the photo share is taken when that share is asked
    // for (onPhotoShare), not on every entry.

    // 6. The recovery clocks.
    share_timer().init();
    fever_timer().init();

    // 7. The catalogue of looks.
    avatar_model().init();

    // 8. The fever state.
    if (rareItem() == 2) {
        feverRoutine(true);
    } else if (record(recordKey::fevering) == 1) {
        feverRoutine();
        // feverRoutine has taken over, so the recovery clock started by init above must not count
        // alongside the running fever.
        fever_timer().stopTimer();
    } else if (now() < record(recordKey::feverTime) + fever_timer().window() && !recoveredByShare()) {
        // No fever runs, but the last one is still inside its recovery window and no share has cut
        // it short.
        setRecord(recordKey::isFever, 1);
    }

    // 9. Advertising slots above the profile's stage.
    if (record(recordKey::storyPhase) > UserInfo::ads_stage()) openAdSlots();

    // 10, 11.
    analytics().logEvent("play");
    if (previous != kScreen) director().createAds(UserInfo::page_interval());
}

// The girl, the header with its buttons and the footer in the view's layers.
void Play::placeParts() {
    PlayView& v = play_view();
    if (v.avatarLayer && v.avatarLayer->numChildren() == 0) v.avatarLayer->insert(avatar().create());
    if (v.headerLayer && v.headerLayer->numChildren() == 0) {
        headerBar = header().new_();
        v.headerLayer->insert(headerBar->show(true));
    }
    if (v.footerLayer && v.footerLayer->numChildren() == 0) {
        footerBar = footer().new_();
        v.footerLayer->insert(footerBar->show());
    }
}

void Play::leave() {
    // Done first, so that nothing the teardown below sets off comes back into onEvent.
    for (EventEmitter* s : sources()) s->removeEventListener(listener);
    entered = false;
    ads().remove("footer");
    ads().remove("icon_home");
    ads().remove("native_ads");
    // The player may leave with a reply popup open; the cover laid by onSelect would otherwise
    // outlast the screen.
    ads().uncover(kReplyPopups);
    if (headerBar) headerBar->hide();
    if (footerBar) footerBar->hide();
    headerBar.reset();
    footerBar.reset();
    avatar().destroy();
    play_view().destroy();
    object = nullptr;
    // The veil belongs to this screen; the incentive answer is still told
    // wherever the player is when it comes.
    if (incentivePending) hideModal();
}

void Play::onEvent(const Event& e) {
    const std::string name = eventText(e, "name");
    if (name.empty()) return;
    // True means the event was dealt with here, so onFeverEvent sees only names the reply chain
    // does not list.
    if (onReplyEvent(name, e)) return;
    onFeverEvent(name, e);
}

bool Play::onReplyEvent(const std::string& name, const Event& e) {
    if (name == event::playViewCreateFinish) {
        story_model().loadAction();
    } else if (name == event::playViewTapEventListener) {
        if (eventText(e, "value") == "select") onSelect(e);
    } else if (name == event::playViewConfirmBtnListenerTap) {
        onConfirm(e);
    } else if (name == event::playViewShowLoadingModalFinished) {
        play_view().hideLoadingModal();
        // next dispatches its verdict while it still holds the record's write, so what
        // onNextFinish changes in the record goes out in that one write.
        director().next(member(e, "value"));
    } else if (name == event::playViewCloseBtnTap) {
        onCloseBtn(e);
    } else if (name == event::directorNextFinish) {
        onNextFinish(e);
    } else if (name == event::experienceRankUpFinish) {
        onRankUp();
    } else if (name == event::avatarEvolutionAvatarFinish) {
        onEvolutionFinish(e);
    } else if (name == event::footerTapEventListener) {
        onFooter(eventText(e, "value"));
    } else if (name == event::tutorialViewInitFinish) {
        // A tutorial broken off is still 0 here and starts again at page 1, because the record is
        // set only after the last page.
        if (record(recordKey::tutorial) == 0) {
            avatar().stopComment();
            restartMusic();
            // Only on this screen: a page shown after leaving would take every
            // touch with nobody to answer its taps.
            later(kTutorialDelayMs, [this] {
                if (entered) tutorial_view().showTutorial(1);
            });
        } else {
            avatar().comment();
        }
    } else if (name == event::tutorialViewShowTutorial) {
        // At once: banners are drawn above everything, the page too.
        if (eventText(e, "value") == "tutorial1") ads().hide("interstitial");
    } else if (name == event::tutorialViewTapFinish) {
        onTutorialTap(eventText(e, "status"));
    } else {
        return false;
    }
    return true;
}

// Step 2: a reply button.
void Play::onSelect(const Event& e) {
    const double books = strength().point.value_or(0);
    // Exactly enough books will do, and an unknown count is treated as 0. The books are only
    // compared here; onNextFinish takes them, so declining the confirmation costs nothing.
    if (books >= strength().consume) {
        avatar().stopComment();
        const nlohmann::json target = member(e, "target");
        std::string side = eventText(target, "type");
        nlohmann::json entry = member(target, "params");
        if (entry.is_null()) entry = member(e, "params");
        play_view().showConfirmPopup(side.empty() ? "select1" : side, entry);
        // Banners are drawn above everything: down from the confirmation to the
        // result's close.
        ads().cover(kReplyPopups);
        return;
    }
    alert(kNotEnoughTitle, kNotEnoughMessage, {"本を貯める", "ひまつぶし", "今はしない"}, [](int i) {
        // Buttons are numbered from 1 in the order given; the third leads nowhere and leaves the
        // player on this screen.
        if (i == 1) {
            auto& scenes = platform::Scenes::get();
            scenes.removeHidden();
            scenes.gotoScene(kCharge);
        } else if (i == 2) {
            openStore();
        }
    });
}

// Step 3: the confirmation popup.
void Play::onConfirm(const Event& e) {
    play_view().hideConfirmPopup();
    // Any answer but "yes" is a refusal. The banners come back here, as no result popup will
    // follow to do it.
    if (eventText(e, "type") != "yes") {
        ads().uncover(kReplyPopups);
        return;
    }
    ads().hide("interstitial");
    avatar().stopComment();
    avatar().destroyComment();
    stopMusic();
    sound().play("thinking");
    play_view().showLoadingModal(member(e, "value"));
}

// Steps 4 and 5: the director's judgement.
void Play::onNextFinish(const Event& e) {
    strength().decrement(strength().consume);
    // The phase has already moved when this runs: a success at phase 3 stores 4 and reports step
    // 3, a failure there stores 2 and reports step 1. A missing or non-numeric res counts as a
    // failure.
    const auto res = toNumber(member(e, "res"));
    // For the server's counts: which reply, how it went, and the step (net good replies) it left the story at.
    analytics().report("reply", {{"id", story_entry::id(member(e, "value"))},
                                 {"result", res && *res == 0 ? "success" : "failure"},
                                 {"step", numberJson(playerInfo().number(recordKey::storyPhase, 1) - 1)}});
    if (res && *res == 0)
        onSuccess();
    else
        onFailure(member(e, "value"));
}

void Play::onSuccess() {
    experience().increment(1);
    stopMusic();
    sound().play("success");
    play_view().showSuccessResponse();

    double level = record(recordKey::level);
    if (level < 12) {
        level = std::max(1.0, level + 1);
    } else {
        // evolve runs in either case, but a stored cachedLevel replaces its look, so later
        // successes keep the first one as long as that value stands.
        level = look_entry::id(avatar_model().evolve());
        if (auto cached = playerInfo().optNumber(recordKey::cachedLevel))
            level = *cached;
        else
            setRecord(recordKey::cachedLevel, level);
    }
    // Saved before the close button starts the evolution, because onEvolutionFinish reads the new
    // level from the record.
    setRecord(recordKey::level, level);
    avatar_model().update(numberJson(level));
    analytics().logEvent("success", {{"stage", numberJson(level)}});
    play_view().hideSelectBtn();
}

void Play::onFailure(const nlohmann::json& entry) {
    double level = record(recordKey::level);
    // One step down with a floor of 1, but a level above 12 drops straight to 12: 15 becomes 12,
    // 12 becomes 11, and 1 stays 1.
    level = level > 12 ? 12 : std::max(1.0, level - 1);
    setRecord(recordKey::level, level);
    if (story_entry::id(entry) > 0) story_model().update(story_entry::id(entry));
    experience().decrement(1);
    stopMusic();
    sound().play("failure");
    // A failure changes the girl at once; after a success she waits until the popup is closed and
    // the evolution has played.
    avatar().changeStatus(static_cast<int>(level));
    play_view().showFailureResponse(entry);
    incentiveGuard = false;
    analytics().logEvent("failure", {{"stage", numberJson(level)}});
    play_view().hideSelectBtn();
}

void Play::onCloseBtn(const Event& e) {
    const std::string value = eventText(e, "value");
    if (value == "success") {
        play_view().hideSuccessResponse();
        // No return to the replies yet: that waits for the avatar's evolution event, handled in
        // onEvolutionFinish.
        avatar().evolutionAvatar();
    } else if (value == "change" || value == "failure") {
        ads().display("interstitial");
        if (value == "change")
            play_view().hideLevelUpResponse();
        else
            play_view().hideFailureResponse();
        backToReplies();
    } else if (value == "fail_twitter" || value == "fail_line" || value == "level_twitter" || value == "level_line") {
        shareResult(value, e);
    }
}

// Step 6: after the evolution animation.
void Play::onEvolutionFinish(const Event& e) {
    avatar().changeStatus();
    avatar_model().update(numberJson(record(recordKey::level)));
    const nlohmann::json evolution = member(e, "evolution");
    if (evolution.is_boolean() && evolution.get<bool>()) {
        play_view().showLevelUpResponse(avatar_model().get(numberJson(record(recordKey::level))));
        sound().successPlayer = sound().play("evolute");
        incentiveGuard = false;
    } else {
        avatar().changeStatus();
        backToReplies();
    }
}

// Step 7, items 3 to 7.
void Play::backToReplies() {
    ads().uncover(kReplyPopups);
    story_model().loadAction();
    play_view().showSelectBtn();
    restartMusic();
    avatar().comment();
    // The chance is 1 in res_interval: with 5, the draws 5, 10 and so on up to 100 hit, 20 of 100.
    // An interval of 0 shows none.
    director().createAds(UserInfo::res_interval());
}

// Step 8: a result popup's share buttons.
void Play::shareResult(const std::string& value, const Event& e) {
    const bool failure = value == "fail_twitter" || value == "fail_line";
    const bool toLine = value == "fail_line" || value == "level_line";
    ShareOptionsPtr o;
    if (failure) {
        o = shareOptions("age");
        const nlohmann::json entry = member(e, "data");
        const std::string title = eventText(entry, "res_title");
        const std::string response = eventText(entry, "response");
        o->action = title;
        o->response = response;
    } else {
        o = shareOptions("growth");
        o->image = ShareImageOption{
            globals().ImgDir + "share/banner/" + number::numberText(record(recordKey::level)) + ".jpg", std::nullopt};
    }
    const std::string prefix = failure ? "failure-" : "success-";
    // Runs when the share reports back, so the level in the reward's name is the one recorded
    // then, not at the tap. A share that was not sent earns nothing.
    o->listener = [this, prefix](const Event& done) {
        if (!restricted() && shareSent(done)) sendIncentive(resultIncentiveType(prefix));
    };
    later(kShareDelayMs, [o, toLine] {
        if (toLine)
            share().line(o);
        else
            share().twitter(o);
    });
}

// Step 9: the lap is complete.
void Play::onRankUp() {
    stopMusic();
    analytics().report(
        "lap_end",
        {{"look", numberJson(playerInfo().optNumber(recordKey::cachedLevel).value_or(record(recordKey::level)))}});
    later(kLapEndDelayMs, [] {
        avatar().stopComment();
        avatar().destroyAvatar();
        play_view().hideSuccessResponse();
        // The story screen saves the record when it opens.
        playerInfoData()[recordKey::epilogue] = 1;
        // leave does not take this slot down, so it goes here, before the story screen opens.
        ads().remove("interstitial");
        auto& scenes = platform::Scenes::get();
        scenes.removeHidden();
        scenes.gotoScene(kScreen);
    });
}

// Step 10: the tutorial's taps.
void Play::onTutorialTap(const std::string& status) {
    TutorialView& t = tutorial_view();
    if (status == "tutorial1" || status == "tutorial2" || status == "tutorial3") {
        t.hideTutorial();
        // The last character is the page number: "tutorial2" gives 2 + 1, so page 3 follows. This
        // holds for one-digit pages only.
        t.showTutorial(status.back() - '0' + 1);
    } else if (status == "tutorial4") {
        t.hideTutorial();
        t.showTutorialSelect();
    } else if (status == "select") {
        avatar().stopComment();
        t.hideTutorialSelect();
        t.showTutorialCharge();
    } else if (status == "charge") {
        avatar().stopComment();
        t.hideTutorialCharge();
        t.showTutorialDislike();
    } else if (status == "dislike") {
        t.hideTutorialDislike();
        setRecord(recordKey::tutorial, 1);
        avatar().comment();
        ads().display("interstitial");
        if (loginOfferAfterTutorial) {
            // Cleared before the call, so the offer held back during the tutorial is made once.
            loginOfferAfterTutorial = false;
            onLoginOffer(ads().ready);
        }
    }
}

// Step 11: the footer.
void Play::onFooter(const std::string& value) {
    auto& scenes = platform::Scenes::get();
    if (value == "charge") {
        scenes.removeHidden();
        scenes.gotoScene(kCharge);
    } else if (value == "story") {
        scenes.removeHidden();
        scenes.gotoScene(kAlbum);
    } else if (value == "ads") {
        openStore();
    }
}

// Step 12: the screen's ad slots.
void Play::openAdSlots() {
    const Globals& g = globals();
    const bool android = platform::systemInfo().platformName == "Android";
    // Shifts for platforms other than Android: at H 960 the icon row sits at x -10, y 750 there
    // and at x 0, y 770 on Android; the banner sits at y 765 against 770.
    const double dx = android ? 0 : -10, dy = android ? 0 : -20, dz = android ? 0 : -5;
    const double W = g.W, H = g.H;
    auto slot = [](double x, double y, double w, double h, const char* service) {
        return nlohmann::json{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"service", service}};
    };
    if (UserInfo::ads_type() == "banner")
        ads().show("footer", slot(0, H - 190 + dz, W, 100, "nend"));
    else
        ads().show("icon_home", slot(0 + dx, H - 190 + dy, W, 135, "nend"));
    ads().show("native_ads", slot(130, 270, 180, 150, "tavik"));
}

Play& play() {
    auto& p = instance();
    if (!p) p = std::make_unique<Play>();
    return *p;
}

void resetPlay() {
    auto& p = instance();
    // After leave the main listener is already off; only a screen still entered needs it taken off
    // here.
    if (p && p->entered)
        for (EventEmitter* s : sources()) s->removeEventListener(p->listener);
    // Done whether or not the screen is entered, since a reward may still be awaited after
    // leaving.
    if (p) shop_model().removeEventListener(p->incentiveListener);
    p.reset();
}

void registerPlayScene() {
    platform::Scenes::get().registerScene(
        Play::kScene, platform::sceneFactory({[](const platform::SceneEvent&, platform::Group* view) {
                                                  // play() is looked up at each entry, so after a
                                                  // reset the scene works with the new object.
                                                  play().enter(platform::Scenes::get().previous(), view);
                                              },
                                              [] { play().leave(); }, nullptr}));
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kPlayEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.play", resetPlay);

}  // namespace kumori
