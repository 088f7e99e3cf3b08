/*
 * Runs the charge scene, where the player collects waiting potions and can refill the box or raise
 * its cap by sharing, reviewing, watching a video or spending an item. Events from the models,
 * view, footer, prompt and ads meet in onEvent(); buttons go through button() and mostly offer(),
 * whose accepted answer reaches acceptOffer(). Spending an item takes two steps: consumeInit
 * supplies a count and a deal token, then spend() sends them and onConsumeReply() settles the
 * result. enter() and leave() bracket all this with `shown`, and timers made by later() end with
 * the screen.
 */
#include "Controller/charge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Controller/director.hpp"
#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Widget/footer.hpp"
#include "Service/playerInfo.hpp"
#include "Controller/review.hpp"
#include "Service/sound.hpp"
#include "Service/strength.hpp"
#include "Model/charge_model.hpp"
#include "Model/shop_model.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/veil.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "Plugin/notification/notification.hpp"
#include "View/charge_view.hpp"
#include "View/tutorial_view.hpp"
#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/scene.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::unique_ptr<Charge>& instance() { return keptSlot<Charge>(); }

int64_t now() { return platform::Clock::get().wallSeconds(); }

// `done` receives the number of the chosen button. The handlers below count from 1: 1 is the first
// label in `buttons`, 2 the second.
void alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
           std::function<void(int)> done = nullptr) {
    platform::Alerts::get().show(title, message, buttons, std::move(done));
}

const char* const kItemTitle = "☆チャージ回復のぷよぷよ☆";
const char* const kConsumeQuestion = "チャージ回復のぷよぷよを消費して本を全回復しますか？";
const char* const kNotEnough = "チャージ回復のぷよぷよが足りません";
const char* const kConsumeFailed = "チャージ回復のぷよぷよ消費に失敗しました";
const char* const kVideoTitle = "☆回復☆";
const char* const kVideoQuestion = "動画を見て回復しませんか？";

}  // namespace

Charge::Charge() {
    listener_ = makeListener([this](const Event& e) { onEvent(e); });
}

// Covers a reset while the scene is up: timers, listeners and the veil state must not outlive the
// object unhandled.
Charge::~Charge() {
    if (shown) leave();
}

// The full set of slot names for leave() to remove. adSlots() returns eleven of these twelve,
// since `charge_footer` and `charge_icon_home` exclude each other.
const std::vector<std::string>& Charge::adSlotNames() {
    static const std::vector<std::string> names{"icon_top_left",      "icon_top_center",   "icon_top_right",
                                                "icon_center_right",  "icon_center_left",  "icon_bottom_left",
                                                "icon_bottom_center", "icon_bottom_right", "charge_header",
                                                "charge_footer",      "charge_icon_home",  "tavik_ads_right"};
    return names;
}

nlohmann::json Charge::adSlots() {
    const double W = globals().W, H = globals().H;
    const bool android = platform::systemInfo().platformName == "Android";
    // Shifts for platforms other than Android: slots placed with dx move 10 to the left, and the
    // footer banner moves up by 5.
    const double dx = android ? 0 : -10, dyIcon = 0, dyBanner = android ? 0 : -5;
    auto slot = [](double x, double y, double w, double h) {
        return nlohmann::json{{"service", "nend"}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
    };
    nlohmann::json s = nlohmann::json::object();
    s["charge_header"] = slot(0, 140, W, 100);
    if (UserInfo::ads_type() == "banner")
        s["charge_footer"] = slot(0, H - 190 + dyBanner, W, 100);
    else
        s["charge_icon_home"] = slot(0 + dx, H - 190 + dyIcon, W, 135);
    // The y of the middle icons. With H = 960 it is (960 - 310) / 2 + 100 = 425, between the top
    // row at 240 and the bottom row at 960 - 315 = 645.
    const double midY = (H - 310) / 2 + 100 + dyIcon;
    s["icon_top_left"] = slot(15 + dx, 240 + dyIcon, 135, 135);
    s["icon_top_center"] = slot(W / 2 - 60 + dx, 240 + dyIcon, 135, 135);
    s["icon_top_right"] = slot(W - 135 + dx, 240 + dyIcon, 135, 135);
    s["icon_center_right"] = slot(W - 135 + dx, midY, 135, 135);
    s["icon_center_left"] = slot(15 + dx, midY, 135, 135);
    s["icon_bottom_left"] = slot(15 + dx, H - 315 + dyIcon, 135, 135);
    s["icon_bottom_center"] = slot(W / 2 - 60 + dx, H - 315 + dyIcon, 135, 135);
    s["icon_bottom_right"] = slot(W - 135 + dx, H - 315 + dyIcon, 135, 135);
    s["tavik_ads_right"] = slot(W - 135 + dx, 120 + dyIcon, 135, 135);
    return s;
}

// The message, picture and link are the same for each kind of share; `type` tells them apart. The
// picture follows `stage`, so enter() must have set the stage first. The listener does nothing
// here, and acceptOffer() replaces it where a reward depends on the post.
ShareOptionsPtr Charge::shareOptions(const std::string& type, bool twitter) const {
    auto o = std::make_shared<ShareOptions>();
    o->type = type;
    if (twitter) o->service = "twitter";
    o->message = globals().default_message;
    o->stage = stage;
    o->image = ShareImageOption{globals().ImgDir + "share/banner/" + std::to_string(stage) + ".jpg", std::nullopt};
    o->url = globals().urlBase + "sc.php";
    o->listener = [](const Event&) {};
    return o;
}

void Charge::enter(platform::Group* sceneView) {
    if (shown) return;
    shown = true;
    // 1. Listeners.
    shop_model().addEventListener(listener_);
    charge_model().addEventListener(listener_);
    charge_view().addEventListener(listener_);
    footer().addEventListener(listener_);
    review().addEventListener(listener_);
    ads().addEventListener(listener_);
    // The callback finds the object through charge() at the time of the event, so it holds no
    // pointer of its own.
    lifecycle_ = platform::Lifecycle::get().addListener(
        [](const platform::LifecycleEvent& e) { charge().onLifecycle(static_cast<int>(e.type)); });
    // 2-4. The screen, filled with the potions waiting.
    collectCount = 1;
    charge_view().create(sceneView);
    charge_model().init();
    charge_model().startTimer();
    // 5-6. The stage; the item state behind the veil.
    stage = director().getStage();
    // The veil goes up before the request is sent. It comes down either in the consumeInit branch
    // of onEvent() or in the callback passed with the request.
    showModal();
    shop_model().consumeInit(kDefaultProduct, RequestOptions{[] { hideModal(); }});
    // 7.
    playerInfo().set(recordKey::ispush, 1);
    // 8. Ad slots.
    const double phase = playerInfo().number(recordKey::storyPhase, 1);
    if (phase > UserInfo::ads_stage()) {
        const nlohmann::json slots = adSlots();
        for (const auto& [slot, options] : slots.items()) ads().show(slot, options);
    }
    // 9. The review prompt, from phase 2 on and past the phase it was closed at.
    const double rv = playerInfo().number(recordKey::review);
    // A stored -3 gives abs 3, so the prompt stays away at phase 3 and returns at phase 4. With 0
    // stored it first appears at phase 2, and a 1 turns it off.
    if (rv != 1 && std::abs(rv) < phase && phase >= 2)
        later(kPromptDelayMs, [] {
            if (charge().shown) review().show();
        });
    // 10-12.
    analytics().logEvent("charge");
    sound().stop(sound().loopPlayer);
    sound().loopPlayer = 0;
    sound().loopPlay("charge");
    // Built last because it copies `stage`, which was read above. The Twitter and LINE buttons
    // reuse it.
    standardShare = shareOptions("std", false);
}

void Charge::leave() {
    if (!shown) return;
    // 1. The reminder, on the phones.
    const auto& platformName = platform::systemInfo().platformName;
    if (platformName == "iPhone OS" || platformName == "Android") {
        const int wait = charge_model().getRecoverTime();
        // A wait shorter than kReminderSeconds sets no reminder. The time is read while the
        // model's timer is still running, before stopTimer() below.
        if (wait >= kReminderSeconds) notification().set("charge", wait);
    }
    // 2-5.
    charge_model().stopTimer();
    charge_view().destroy();
    review().remove();
    for (const auto& slot : adSlotNames()) ads().remove(slot);
    // 6. Listeners, and what waits for this screen.
    shop_model().removeEventListener(listener_);
    charge_model().removeEventListener(listener_);
    charge_view().removeEventListener(listener_);
    footer().removeEventListener(listener_);
    review().removeEventListener(listener_);
    ads().removeEventListener(listener_);
    platform::Lifecycle::get().removeListener(lifecycle_);
    lifecycle_ = 0;
    // Drops the delayed steps made with later(), such as the review prompt or a share about to
    // open. Ids of timers that already fired are still in the list and are cancelled along with
    // the rest.
    for (auto id : timers_) platform::Timers::get().cancel(id);
    timers_.clear();
    // If this stayed true, the first consumeInit reply after the next entry would spend an item
    // the player was not asked about again.
    consumeAwaitsState = false;
    // 7.
    sound().stop(sound().loopPlayer);
    sound().loopPlayer = 0;
    shown = false;
}

// For steps that make sense only while the screen is up: the id is kept so leave() can cancel it.
// A step that must survive leaving is started on platform::Timers directly, as the share reward
// is.
void Charge::later(double ms, std::function<void()> fn) {
    timers_.push_back(
        platform::Timers::get().performWithDelay(ms, [fn = std::move(fn)](const platform::TimerEvent&) { fn(); }));
}

void Charge::onEvent(const Event& e) {
    const std::string name = eventText(e, "name");
    if (name == event::chargeViewTouchEventListener) {
        collect(eventText(e, "value"));
    } else if (name == event::chargeViewTapEventListener) {
        button(eventText(e, "value"));
    } else if (name == "shop_model-consumeInit") {
        auto data = e.find("data");
        // A reply without an object in `data` sets both values to null, which consume() reads as
        // having no token and answers with a new request.
        const bool isAnswer = data != e.end() && data->is_object();
        // This reply's values only: a token left from an earlier entry is spent.
        consumeCount = isAnswer ? data->value("consume_count", nlohmann::json()) : nlohmann::json();
        dealToken = isAnswer ? data->value("deal_token", nlohmann::json()) : nlohmann::json();
        // The ordinary reply to enter(): the values are stored for later and nothing is spent.
        if (!consumeAwaitsState) {
            hideModal();
            return;
        }
        // The player's "はい" waited for this state: carry it out, or say why not.
        consumeAwaitsState = false;
        // consume() tested the item count before asking, but time has passed since, so it is
        // tested again before the spend.
        if (UserInfo::item() <= 0) {
            hideModal();
            alert("", kNotEnough, {"OK"});
        } else if (consumeCount.is_null() || dealToken.is_null()) {
            // Ends with an alert instead of a further request, so a reply that lacks the values
            // cannot start a loop of requests.
            hideModal();
            alert("", kConsumeFailed, {"OK"});
        } else {
            spend();  // the veil stays up for the spend
        }
    } else if (name == "shop_model-consumeUnmanaged") {
        onConsumeReply(e);
    } else if (name == "charge_model-fullCharge-finish") {
        alert("", "回復しました", {"OK"});
    } else if (name == event::reward) {
        // The refill for a watched video happens here and not in acceptOffer(), which only starts
        // the video. The "closed" branch then prepares the next one.
        charge_model().fullCharge();
    } else if (name == "closed") {
        ads().prepare("rewardedVideo");
    } else if (review().answerScreenEvent(e, reviewPending)) {
        // handled with the prompt
    } else if (name == event::footerTapEventListener) {
        const std::string value = eventText(e, "value");
        auto& scenes = platform::Scenes::get();
        if (value == "home" || value == "story") {
            scenes.removeHidden();
            scenes.gotoScene(value == "home" ? "Controller.play" : "Controller.album");
        } else if (value == "ads") {
            if (globals().isDeveloped)
                ads().show("interstitial");
            else
                openServerPage("store.php");
        }
    }
}

// Takes one potion out of the box. The view, the strength, the record and the model are all
// updated before the follow-ups (ads, the empty box offer, the tutorial), which therefore see the
// new number.
void Charge::collect(const std::string& key) {
    auto& model = charge_model();
    if (model.potionNum <= 0) return;  // no potion is waiting: nothing to collect
    sound().play("potion");
    charge_view().remove(key);
    strength().increment(1);
    playerInfo().set(recordKey::recoveryTime, numberJson(static_cast<double>(now())));
    model.potionNum -= 1;
    playerInfo().set(recordKey::potion, model.potionNum);
    // Recovery is needed only below the limit: going from 10 to 9 with a limit of 10 starts the
    // timer, while going from 12 to 11 does not.
    if (model.potionNum < model.potionLimit) model.startTimer();
    // The count starts at 1 on entry and is raised after this test, so the kAdsEvery-th potion of
    // a visit is the first to bring an ad, and only once the story phase is past ads_stage().
    if (collectCount % kAdsEvery == 0 && playerInfo().number(recordKey::storyPhase, 1) > UserInfo::ads_stage())
        director().createAds(1);
    collectCount += 1;
    if (model.potionNum == 0) emptyBox();
    // Collecting a potion is what completes tutorial step 1. Moving the record to 2 keeps later
    // potions from hiding the tutorial again.
    if (playerInfo().number(recordKey::tutorial) == 1) {
        playerInfo().set(recordKey::tutorial, 2);
        tutorial_view().hideTutorial();
    }
}

void Charge::emptyBox() {
    alert("待ち時間におすすめ", "チャージ回復のぷよぷよを使うとすぐに本が集まります！",
          {"チャージ回復のぷよぷよ使用", "ひまつぶし", "今はしない"}, [](int i) {
              // The alert may be answered much later, so the object is looked up at that moment
              // instead of being captured. The item count is likewise read when the button is
              // pressed.
              auto& self = charge();
              if (i == 1) {
                  if (UserInfo::item() > 0)
                      self.offer("consume", kItemTitle, kConsumeQuestion, {"はい", "いいえ"});
                  else
                      self.noItem("チャージ回復のぷよぷよはありません。チャージ回復のぷよぷよを使うと本が全回復します");
              } else if (i == 2) {
                  if (globals().isDeveloped)
                      ads().show("interstitial");
                  else
                      openServerPage("store.php");
              }
          });
}

void Charge::noItem(const std::string& message) { alert(kItemTitle, message, {"キャンセル"}); }

// Asks a question whose first button means yes. `kind` is copied into the callback, so the answer
// acts on the offer that was shown even if `pendingOffer` has changed since.
void Charge::offer(const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons) {
    pendingOffer = kind;
    alert(title, message, buttons, [kind](int i) {
        if (i == 1) charge().acceptOffer(kind);
    });
}

void Charge::acceptOffer(const std::string& kind) {
    if (kind == "share") {
        pendingOffer.clear();
        // The share opens after a delay through later(), so leaving the screen in the meantime
        // cancels it.
        later(kShareDelayMs, [] {
            auto o = charge().shareOptions("charge", true);
            // Held by shared_ptr so that copies of the listener share one flag. It is set at the
            // first successful post, which makes repeated reports grant the reward once; failed
            // reports leave it unset, so a later success still counts.
            auto done = std::make_shared<bool>(false);
            o->listener = [done](const Event& posted) {
                if (*done || !shareSent(posted)) return;
                *done = true;
                // The reward stands even when the screen was left meanwhile.
                platform::Timers::get().performWithDelay(
                    kShareDelayMs, [](const platform::TimerEvent&) { charge().raiseCap(kShareCap, "twitter"); });
            };
            share().post(o);
        });
    } else if (kind == "charge") {
        pendingOffer.clear();
        later(kShareDelayMs, [] {
            auto o = charge().shareOptions("recover", true);
            auto done = std::make_shared<bool>(false);
            o->listener = [done](const Event& posted) {
                if (*done || !shareSent(posted)) return;
                *done = true;
                // Starts the waiting period: button() compares this time with the clock before it
                // offers a share refill again.
                playerInfo().set(recordKey::chargeShare, numberJson(static_cast<double>(now())));
                charge_model().fullCharge();
            };
            share().post(o);
        });
    } else if (kind == "consume") {
        pendingOffer.clear();
        consume();
    } else if (kind == "reward") {
        // Nothing is refilled yet; that waits for the reward event in onEvent().
        ads().show("rewardedVideo");
    }
}

void Charge::button(const std::string& value) {
    // With isDeveloped set, the share, review and charge buttons grant their effect directly,
    // without a post, a prompt or a video.
    const bool restricted = globals().isDeveloped;
    if (value == "consume") {
        if (UserInfo::item() > 0)
            offer("consume", kItemTitle, kConsumeQuestion, {"はい", "いいえ"});
        else
            noItem("チャージ回復のぷよぷよはありません。チャージ回復のぷよぷよを消費すると、本が全回復します");
    } else if (value == "share") {
        pendingOffer = "share";
        if (restricted)
            raiseCap(kShareCap, "twitter");
        else
            offer("share", "☆チャージ上限UP☆", "SNSへシェアして本の上限を増やしませんか？",
                  {"シェアする", "今はしない"});
    } else if (value == "review") {
        if (restricted)
            raiseCap(kReviewCap, "review");
        else if (playerInfo().number(recordKey::review) <= 0)
            review().show();
        else
            openServerPage("sc.php");
    } else if (value == "charge") {
        if (restricted) {
            charge_model().fullCharge();
        } else if (UserInfo::recover_type() != "reward" &&
                   playerInfo().number(recordKey::chargeShare) + playerInfo().number(recordKey::chargeDiff, 3600) <=
                       now()) {
            offer("charge", kVideoTitle, "SNSにシェアすると回復できます", {"シェアする", "今はしない"});
        } else {
            offer("reward", kVideoTitle, kVideoQuestion, {"見る", "今はしない"});
        }
    } else if (value == "twitter" || value == "line") {
        // Falls back to fresh options when enter() has not built the shared ones yet.
        auto o = standardShare ? standardShare : shareOptions("std", false);
        if (value == "twitter")
            share().twitter(o);
        else
            share().line(o);
    }
}

// Stores the new cap and marks its reward as taken under `flag`. This part also works after the
// screen was left, as a delayed share reward needs; the view and timer are touched only while it
// is shown.
void Charge::raiseCap(int cap, const std::string& flag) {
    alert("", "本の上限が増えました", {"OK"});
    playerInfo().set(recordKey::potionLimit, cap);
    playerInfo().set(flag, 1);
    if (!shown) return;  // the next entry reads the new cap
    charge_view().changeStatus();
    auto& model = charge_model();
    // The cap is already stored at this point, so the model reloads with the new value. The timer
    // is stopped around init() and started afresh against the new limit.
    model.reload();
    model.stopTimer();
    model.init();
    model.startTimer();
}

// Hashes the time, the count, the user id and a random number into the id of one spend. The random
// part keeps two calls within the same second apart. Without a user id it returns "-1", which
// spend() recognises.
std::string Charge::transactionId() const {
    auto id = UserInfo::id();
    if (!id) return "-1";
    // dump() would put quotes around a string id, so strings are taken as they are and only other
    // JSON types are dumped.
    const std::string user = id->is_string() ? id->get<std::string>() : id->dump();
    // Pads the count to nine digits, so 42 becomes 000000042 and a null count nine zeros. The
    // longest long long takes 20 characters, so 32 bytes are enough.
    char count[32];
    std::snprintf(count, sizeof count, "%09lld", static_cast<long long>(toNumber(consumeCount).value_or(0)));
    const auto r = platform::Random::get().range(0, 1000000);
    return platform::sha256Hex(std::to_string(now()) + count + user + std::to_string(r));
}

// Entered after the player said yes. It either spends at once with the values at hand or first
// asks for them, and in both cases the veil is up before the request leaves.
void Charge::consume() {
    if (UserInfo::item() <= 0) {
        alert("", kNotEnough, {"OK"});
        return;
    }
    showModal();
    if (consumeCount.is_null() || dealToken.is_null()) {
        // No deal token at hand: ask for the item state, then spend with its token.
        consumeAwaitsState = true;
        // The callback withdraws the waiting spend as well as the veil; otherwise a later,
        // unrelated consumeInit reply would carry it out.
        shop_model().consumeInit(kDefaultProduct, RequestOptions{[] {
                                     charge().consumeAwaitsState = false;
                                     hideModal();
                                 }});
        return;
    }
    spend();
}

// Both callers make sure beforehand that the count and the token are present and the veil is up.
// The answer comes back as an event to onConsumeReply().
void Charge::spend() {
    const std::string tid = transactionId();
    // The "-1" marker goes out as the number -1, while a real id is sent as a string.
    const nlohmann::json transaction = tid == "-1" ? nlohmann::json(-1) : nlohmann::json(tid);
    shop_model().consumeUnmanaged(kConsumeProduct, transaction, dealToken, RequestOptions{[] { hideModal(); }});
}

void Charge::onConsumeReply(const Event& e) {
    auto it = e.find("data");
    const nlohmann::json data = it != e.end() && it->is_object() ? *it : nlohmann::json::object();
    // The type is checked before the text is read because get<std::string>() throws on a value of
    // another type. A missing or odd field becomes an empty string and matches none of the cases
    // below.
    const std::string result =
        data.value("result", nlohmann::json()).is_string() ? data["result"].get<std::string>() : "";
    const std::string reason =
        data.value("reason", nlohmann::json()).is_string() ? data["reason"].get<std::string>() : "";
    analytics().logEvent("consumeUnmanaged", {{"result", result}, {"reason", reason}});
    hideModal();
    if (result == "success") {
        alert("", "チャージ回復のぷよぷよを使いました", {"OK"});
        // A spent token is never sent again: without a next one the item state is asked for anew.
        dealToken = data.value("next_deal_token", nlohmann::json());
        charge_model().fullCharge();
    } else if (reason == "Fatal error item is not enough") {
        alert("", kNotEnough, {"OK"});
    } else if (reason == "Fatal error already purchased") {
        alert("", kConsumeFailed, {"OK"});
    }
}

void Charge::onLifecycle(int type) {
    switch (static_cast<platform::LifecycleType>(type)) {
        case platform::LifecycleType::Suspend:
            suspendTime = now();
            break;
        case platform::LifecycleType::Resume:
            // A resume with no recorded suspend has no absence to measure.
            if (!suspendTime) break;
            // The absence must exceed kAwaySeconds; one of exactly that length is not enough. The
            // flag is cleared before the reward, so the next resume does not repeat it.
            if (reviewPending && now() - *suspendTime > kAwaySeconds) {
                reviewPending = false;
                suspendTime.reset();
                raiseCap(kReviewCap, "review");
                playerInfo().set(recordKey::review, 1);
                review().remove();
            }
            break;
        case platform::LifecycleType::Exit: {
            // The same reminder as in leave(), set here because the program may end while the
            // scene is still open.
            const int wait = charge_model().getRecoverTime();
            if (wait >= kReminderSeconds) notification().set("charge", wait);
            break;
        }
        case platform::LifecycleType::OpenUrl:
            break;
    }
}

Charge& charge() {
    auto& c = instance();
    if (!c) c = std::make_unique<Charge>();
    return *c;
}

// Destroying the object runs leave() if the scene is up; the next charge() call then builds one
// with its initial state.
void resetCharge() { instance().reset(); }

void registerChargeScene() {
    platform::Scenes::get().registerScene(
        Charge::kScene,
        platform::sceneFactory({[](const platform::SceneEvent&, platform::Group* view) { charge().enter(view); },
                                [] { charge().leave(); },
                                [] {
                                    // The two closing callbacks may both run: leave() clears
                                    // `shown`, so the second one does nothing.
                                    if (charge().shown) charge().leave();
                                }}));
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kChargeEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.charge", resetCharge);

}  // namespace kumori
