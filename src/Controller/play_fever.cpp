// The play scene's fever and share rewards: the fever button and the fever
// itself, the two recovery clocks, the recovery share, the daily screenshot
// share, the daily login offer and the incentive requests. The same listener
// as the reply loop (play.cpp) delivers their events.
#include <memory>

#include "Controller/director.hpp"
#include "Controller/settings.hpp"
#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Widget/header.hpp"
#include "Controller/play.hpp"
#include "Service/playerInfo.hpp"
#include "Controller/start.hpp"
#include "Service/watch.hpp"
#include "Model/shop_model.hpp"
#include "Model/user_model.hpp"
#include "Plugin/ads/ads.hpp"
#include "Module/globals.hpp"
#include "Module/number.hpp"
#include "Module/veil.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "Plugin/share/share.hpp"
#include "View/play_view.hpp"
#include "platform/clock.hpp"

namespace kumori {

using namespace play_parts;

namespace {

// The recovery window of `w` that began at the record's `key` is over: the
// second its count reaches 0, so the caption and the offers agree.
bool windowOver(const char* key, const Watch& w) { return record(key) + w.window() <= now(); }

}  // namespace

bool Play::onFeverEvent(const std::string& name, const Event& e) {
    static const std::string kShare = "share_timer-", kFever = "fever_timer-";
    if (name == event::headerTapEventListener) {
        onHeader(eventText(e, "value"));
    } else if (name == event::directorFeverCounting) {
        updateTimer(member(e, "time"), nullptr);
    } else if (name == event::directorFeverFinish) {
        setRecord(recordKey::isFever, 1);
        setRecord(recordKey::fevering, 0);
        fever_timer().setRecoverTime(3600);
        fever_timer().getDiffTime();
        fever_timer().startTimer();
        if (entered) play_view().hideFever();
    } else if (name.compare(0, kShare.size(), kShare) == 0) {
        onShareTimer(name.substr(kShare.size()), e);
    } else if (name.compare(0, kFever.size(), kFever) == 0) {
        onFeverTimer(name.substr(kFever.size()), e);
    } else if (name == event::userModelInitListener) {
        onLoginOffer(ads().ready);
    } else if (name == event::hiddenWall) {
        if (loginOfferPending) onLoginOffer(true);
    } else {
        return false;
    }
    return true;
}

void Play::updateTimer(const nlohmann::json& fever, const nlohmann::json& share) {
    if (headerBar) headerBar->updateTimer(fever, share);
}

void Play::feverRoutine(bool permanent) {
    if (auto left = fever_timer().getDiff()) {
        fever_timer().stopTimer();
        director().fever(*left);
        if (entered) play_view().showFever();
        setRecord(recordKey::fevering, 1);
        analytics().logEvent("fever");
    } else {
        setRecord(recordKey::isFever, 1);
        setRecord(recordKey::fevering, 0);
        fever_timer().getDiffTime();
        fever_timer().startTimer();
        if (entered) play_view().hideFever();
    }
    if (permanent) {
        fever_timer().stopTimer();
        director().fever(nullptr, true);
        if (entered) play_view().showFever();
    }
}

void Play::onHeader(const std::string& value) {
    if (value == "fever")
        onFeverButton();
    else if (value == "twitter")
        onRecoveryShare();
    else if (value == "photo")
        onPhotoShare();
    else if (value == "settings")
        platform::Scenes::get().showOverlay(SettingsScene::kScene);
}

void Play::onFeverButton() {
    if (rareItem() >= 2) {
        alert("☆正答率2倍☆", "常時正答率が2倍になります", {"OK"});
    } else if (record(recordKey::isFever) != 0) {
        alert("☆回復中☆", "正答率2倍の回復中", {"OK"});
    } else if (record(recordKey::fevering) != 0) {
        alert("☆正答率2倍☆", "正答率が2倍になります", {"OK"});
    } else {
        const double t = now();
        fever_timer().boarder_time = t;
        setRecord(recordKey::feverTime, t);
        feverRoutine();
    }
}

// The recovery clocks' events (what: the part after the clock's name).
void Play::onShareTimer(const std::string& what, const Event& e) {
    Watch& w = share_timer();
    const bool over = record(recordKey::isFever) == 0 && windowOver(recordKey::feverShare, w);
    if (what == "init-process") {
        if (over) w.stopTimer();
        w.getRecoverTime();
        if (w.getDiffTime() == 0) w.startTimer();
    } else if (what == "init-finish") {
        later(1000, [this] { updateTimer(nullptr, -1); });
    } else if (what == "startTimerListener-counting") {
        if (over) {
            w.stopTimer();
            updateTimer(nullptr, -1);
        } else {
            updateTimer(nullptr, member(e, "time"));
        }
        // Keeps recover_time at the time left, which the count shows.
        w.getRecoverTime();
        if (w.getDiffTime() == 0) w.startTimer();
    } else if (what == "startTimerListener-update") {
        w.stopTimer();
        updateTimer(nullptr, -1);
    }
}

void Play::onFeverTimer(const std::string& what, const Event& e) {
    Watch& w = fever_timer();
    if (what == "init-process") {
        if (record(recordKey::fevering) == 0 && (windowOver(recordKey::feverTime, w) || recoveredByShare())) {
            setRecord(recordKey::isFever, 0);
            w.stopTimer();
        } else if (record(recordKey::fevering) == 1) {
            w.stopTimer();
        } else {
            w.getRecoverTime();
            w.getDiffTime();
            w.startTimer();
        }
    } else if (what == "init-finish") {
        setRecord(recordKey::isFever, 0);
        updateTimer(-1, nullptr);
    } else if (what == "startTimerListener-counting") {
        if (record(recordKey::isFever) == 0 && windowOver(recordKey::feverTime, w)) {
            w.stopTimer();
            updateTimer(-1, nullptr);
        } else {
            updateTimer(member(e, "time"), nullptr);
        }
    } else if (what == "startTimerListener-update") {
        setRecord(recordKey::isFever, 0);
        w.stopTimer();
        updateTimer(-1, nullptr);
    }
}

// The header's share button: a share that makes the fever available again,
// at most once per window of share_timer.
void Play::onRecoveryShare() {
    const bool offer = !restricted() && windowOver(recordKey::feverShare, share_timer()) && rareItem() < 2;
    const char* title = offer ? "☆正答率2倍回復☆" : "☆SNSシェア☆";
    const char* message =
        offer ? "SNSにシェアして正答率2倍までの時間を回復しませんか？" : "ゲーム画面をSNSにシェアしませんか？";
    alert(title, message, {"はい", "いいえ"}, [this, offer](int i) {
        if (i != 1) return;
        auto o = shareOptions("recover");
        o->recover = offer;
        o->listener = [this](const Event& done) {
            if (!shareSent(done) || restricted() || !windowOver(recordKey::feverShare, share_timer())) return;
            const double t = now();
            setRecord(recordKey::feverShare, t);
            share_timer().boarder_time = t;
            setRecord(recordKey::isFever, 0);
            fever_timer().stopTimer();
            updateTimer(-1, nullptr);
            alert("", "正答率2倍が使えるようになりました", {"OK"}, [](int) {
                share_timer().getDiffTime();
                share_timer().startTimer();
            });
        };
        later(kShareDelayMs, [o] { share().twitter(o); });
    });
}

// The header's screenshot button: today's share starts a fever at once.
void Play::onPhotoShare() {
    if (object) director().saveImage(object);
    later(kPhotoAskDelayMs, [this] {
        const bool offer = !restricted() && record(recordKey::isShare) == 1 && rareItem() < 2;
        const char* message =
            offer ? "ゲーム画面をシェアして正答率2倍を発動しませんか？" : "ゲーム画面をSNSにシェアしませんか？";
        alert("☆SNSシェア☆", message, {"はい", "いいえ"}, [this, offer](int i) {
            if (i != 1) return;
            auto o = shareOptions("fever");
            o->fever = offer;
            o->image = ShareImageOption{Director::kShareFile, platform::BaseDir::Documents};
            o->listener = [this](const Event& done) {
                if (!shareSent(done) || restricted() || record(recordKey::isShare) != 1) return;
                const double t = now();
                setRecord(recordKey::feverTime, t);
                fever_timer().boarder_time = t;
                setRecord(recordKey::isFever, 0);
                fever_timer().stopTimer();
                updateTimer(-1, nullptr);
                share().save();
                feverRoutine();
                if (headerBar) headerBar->updatePhoto();
            };
            later(kShareDelayMs, [o] { share().twitter(o); });
        });
    });
}

// Once a day, when the profile allows it: a share for a recovery item.
void Play::onLoginOffer(bool wallKnown) {
    // A profile answer that beats the ad start reply would find the game still
    // restricted and use the day's offer up for nothing: wait for the reply.
    if (!wallKnown) {
        loginOfferPending = true;
        return;
    }
    loginOfferPending = false;
    const double today = platform::Clock::get().localDate();
    if (!UserInfo::is_incentive() || record(recordKey::loginTime) >= today) return;
    // Not over the how-to-play pages: the day's offer waits until they are done.
    if (record(recordKey::tutorial) == 0) {
        loginOfferAfterTutorial = true;
        return;
    }
    setRecord(recordKey::loginTime, today);
    if (restricted()) return;
    alert("☆1日1回特別チャンス☆", "1日1回本アカツイートでチャージ回復のハートをGETできます",
          {"シェアする", "地道にやります"}, [this](int i) {
              if (i != 1) return;
              const int stage = director().getStage();
              auto o = shareOptions("std");
              o->stage = stage;
              o->image =
                  ShareImageOption{globals().ImgDir + "share/banner/" + std::to_string(stage) + ".jpg", std::nullopt};
              o->listener = [this](const Event& done) {
                  if (!shareSent(done)) return;
                  sendIncentive("login_share" + number::numberText(record(recordKey::loginTime)));
                  incentiveGuard = false;
              };
              standardShare = o;
              later(kShareDelayMs, [o] { share().post(o); });
          });
}

bool Play::sendIncentive(const std::string& type) {
    if (incentiveGuard) return false;
    showModal();
    incentivePending = true;
    shop_model().addEventListener(incentiveListener);
    RequestOptions options;
    // An answer that never comes takes the veil down with the request client's alert.
    options.onGiveUp = [this] {
        if (incentivePending) endIncentive();
    };
    shop_model().share(type, options);
    incentiveGuard = true;
    return true;
}

void Play::endIncentive() {
    incentivePending = false;
    shop_model().removeEventListener(incentiveListener);
    hideModal();
}

// The incentive answer, on whatever screen is showing.
void Play::onShopShare(const Event& e) {
    endIncentive();
    const nlohmann::json data = member(e, "data");
    const bool success = eventText(data, "result") == "success";
    alert("", success ? "チャージ回復のぷよぷよをGETしました" : "既にシェア済です", {"OK"});
}

}  // namespace kumori
