/*
 * Runs the album scene: it opens on one of two tabs, asks the models for that tab's lists, and
 * turns taps into overlays, alerts, pages or scene changes. enter() and leave() are a pair guarded
 * by `shown`: what the first registers, shows or plays, the second takes down. In between, the
 * view, the footer and the review prompt report through one shared listener to onEvent(), which
 * passes view taps on to onTap(). The review reward takes another path: onLifecycle() grants it on
 * resume, when `reviewPending` is set and the absence was long enough.
 */
#include "Controller/album.hpp"

#include "Controller/chara.hpp"
#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Widget/footer.hpp"
#include "Service/playerInfo.hpp"
#include "Controller/quotations.hpp"
#include "Controller/review.hpp"
#include "Service/sound.hpp"
#include "Model/avatar_model.hpp"
#include "Model/story_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "View/album_view.hpp"
#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/modules.hpp"
#include "platform/scene.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::unique_ptr<Album>& instance() { return keptSlot<Album>(); }

int64_t now() { return platform::Clock::get().wallSeconds(); }

void alert(const std::string& message) { platform::Alerts::get().show("", message, {"OK"}); }

}  // namespace

Album::Album() {
    listener_ = makeListener([this](const Event& e) { onEvent(e); });
}

// resetAlbum() can drop the object while the scene is still up, so the listeners, ad slots and
// music are taken down here too.
Album::~Album() {
    if (shown) leave();
}

// Both possible names, although adSlots() fills one of them at a time: leave() walks this list, so
// the slot is removed even if the ad type changed while the scene was up.
const std::vector<std::string>& Album::adSlotNames() {
    static const std::vector<std::string> names{"album_footer", "album_icon_home"};
    return names;
}

nlohmann::json Album::adSlots() {
    const double W = globals().W, H = globals().H;
    const bool android = platform::systemInfo().platformName == "Android";
    // Offsets for platforms other than Android. With H = 1136 the banner sits at y = 1136 - 190 -
    // 5 = 941 there and at 946 on Android; the icon strip sits at 926 with x = -10.
    const double dx = android ? 0 : -10, dyIcon = android ? 0 : -20, dyBanner = android ? 0 : -5;
    auto slot = [](double x, double y, double w, double h) {
        return nlohmann::json{{"service", "nend"}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
    };
    nlohmann::json s = nlohmann::json::object();
    if (UserInfo::ads_type() == "banner")
        s["album_footer"] = slot(0, H - 190 + dyBanner, W, 100);
    else
        s["album_icon_home"] = slot(0 + dx, H - 190 + dyIcon, W, 135);
    return s;
}

void Album::enter(platform::Group* sceneView, const nlohmann::json& params) {
    if (shown) return;
    shown = true;
    // 1. Listeners.
    album_view().addEventListener(listener_);
    footer().addEventListener(listener_);
    review().addEventListener(listener_);
    // The callback captures nothing and looks the object up through album() when the event comes.
    // The returned id is what leave() needs to unregister it.
    lifecycle_ = platform::Lifecycle::get().addListener(
        [](const platform::LifecycleEvent& e) { album().onLifecycle(static_cast<int>(e.type)); });
    // 2-4. The tab, the screen, the catalogue.
    type = "growth";
    // A missing parameter or another value leaves the growth tab. is_object() comes first because
    // `params` is null by default.
    if (params.is_object() && params.contains("type") && params["type"] == "story") type = "story";
    album_view().create(type, sceneView);
    avatar_model().init();
    // 5. The open tab's list and rate.
    if (type == "growth") {
        analytics().logEvent("album");
        askGrowth();
    } else {
        askStory();
    }
    // 6. Music.
    sound().stop(sound().loopPlayer);
    sound().loopPlayer = 0;
    sound().loopPlay("album");
    // 7. The ad slot, at every story phase.
    const nlohmann::json slots = adSlots();
    // `slots` has to be a named variable: items() refers to the JSON it walks, so calling it on
    // the temporary returned by adSlots() would leave the loop reading a destroyed object.
    for (const auto& [slot, options] : slots.items()) ads().show(slot, options);
    // 8.
    analytics().logEvent("album", {{"type", type}});
}

// `reviewPending` and `suspendTime` are deliberately not touched, so a review begun here can still
// be rewarded after the scene is entered again. The lifecycle listener does go, so a resume counts
// only while the scene is up.
void Album::leave() {
    if (!shown) return;
    album_view().destroy();
    for (const auto& slot : adSlotNames()) ads().remove(slot);
    // A prompt opened here would be left with nobody to answer it.
    if (review().isShown()) review().remove();
    album_view().removeEventListener(listener_);
    footer().removeEventListener(listener_);
    review().removeEventListener(listener_);
    platform::Lifecycle::get().removeListener(lifecycle_);
    lifecycle_ = 0;
    sound().stop(sound().loopPlayer);
    sound().loopPlayer = 0;
    shown = false;
}

void Album::askGrowth() {
    avatar_model().getList();
    avatar_model().getUnlockNum();
}

void Album::askStory() {
    // The list is read from the saved unlocks the first time it is needed.
    if (story_model().data.is_null()) story_model().init();
    story_model().getList();
    story_model().getCheckNum();
}

void Album::onTap(const std::string& value, const nlohmann::json& params) {
    auto& scenes = platform::Scenes::get();
    if (value == "unlock-album") {
        platform::GotoOptions o;
        // value() throws on JSON that is not an object, hence the test. A null id is passed on as
        // it is; Chara::enter() then shows look 0 and skips the catalogue request.
        o.params = {{"id", params.is_object() ? params.value("id", nlohmann::json()) : nlohmann::json()}};
        scenes.showOverlay(Chara::kScene, o);
    } else if (value == "lock-album") {
        alert("カノジョをポジティブにすると変化します");
    } else if (value == "unlock") {
        platform::GotoOptions o;
        o.time = 0;
        o.params = params;
        scenes.showOverlay(Quotations::kScene, o);
    } else if (value == "lock") {
        alert("このネガティブ語録は見れません");
    } else if (value == "review") {
        // The prompt is offered until the review record is above 0, which onLifecycle() brings
        // about by storing 1. From then on the button opens the page directly.
        if (!globals().isDeveloped && playerInfo().number(recordKey::review) <= 0)
            review().show();
        else
            openServerPage("sc.php");
    }
}

void Album::onEvent(const Event& e) {
    const std::string name = eventText(e, "name");
    if (name == event::albumViewTapEventListener) {
        auto params = e.find("params");
        onTap(eventText(e, "value"), params != e.end() ? *params : nlohmann::json());
    } else if (name == event::albumViewCreateStoryBtnChangeBtn && e.value("type", nlohmann::json()) == 1) {
        // The tab is stored before its list is requested, and the other tab's button is given 0.
        // An event whose `type` is absent compares as null with 1 and falls through.
        type = "story";
        album_view().changeGrowthBtn(0);
        askStory();
    } else if (name == event::albumViewCreateGrowthBtnChangeBtn && e.value("type", nlohmann::json()) == 1) {
        type = "growth";
        album_view().changeStoryBtn(0);
        askGrowth();
    } else if (name == event::footerTapEventListener) {
        const std::string value = eventText(e, "value");
        auto& scenes = platform::Scenes::get();
        if (value == "home" || value == "charge") {
            scenes.removeHidden();
            scenes.gotoScene(value == "home" ? "Controller.play" : "Controller.charge");
        } else if (value == "ads") {
            if (globals().isDeveloped)
                ads().show("interstitial");
            else
                openServerPage("store.php");
        }
    } else {
        review().answerScreenEvent(e, reviewPending);
    }
}

void Album::onLifecycle(int t) {
    switch (static_cast<platform::LifecycleType>(t)) {
        case platform::LifecycleType::Suspend:
            suspendTime = now();
            break;
        case platform::LifecycleType::Resume:
            // The comparison is strict: suspended at 1000 and resumed at 1010 gives 10 > 10 and no
            // reward, while 1011 grants it. Testing `suspendTime` first covers a resume with no
            // suspend recorded.
            if (reviewPending && suspendTime && now() - *suspendTime > kAwaySeconds) {
                // Cleared before the reward is stored, so a second resume cannot grant it again.
                reviewPending = false;
                suspendTime.reset();
                alert("本の上限が増えました");
                playerInfo().set(recordKey::potionLimit, kReviewCap);
                playerInfo().set(recordKey::review, 1);
                review().remove();
            }
            break;
        default:
            break;
    }
}

Album& album() {
    auto& a = instance();
    if (!a) a = std::make_unique<Album>();
    return *a;
}

void resetAlbum() { instance().reset(); }

void registerAlbumScene() {
    auto& scenes = platform::Scenes::get();
    scenes.registerScene(
        Album::kScene, platform::sceneFactory(
                           {[](const platform::SceneEvent& e, platform::Group* view) { album().enter(view, e.params); },
                            [] { album().leave(); },
                            [] {
                                // leave() returns at once when nothing is shown, so whichever of
                                // the two closing callbacks runs first does the work and the other
                                // changes nothing.
                                if (album().shown) album().leave();
                            }}));
    // onTap() opens these two overlays by their scene names, so they are registered together with
    // the album.
    registerCharaScene();
    registerQuotationsScene();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAlbumEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.album", resetAlbum);

}  // namespace kumori
