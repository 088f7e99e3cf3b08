/*
 * Turns taps on the settings pages into changed settings, page switches and account requests, and
 * turns the answers into alerts. While shown, one listener follows the view and another the
 * account model: onView() starts the work, onModel() reports how it ended. Requests the player
 * waits for are sent under a modal veil, raised by withVeil() and lowered by onModel() on an
 * answer or by the give-up callback. enter() and leave() are paired through the shown flag.
 */
#include "Controller/settings.hpp"

#include <algorithm>

#include "Controller/handover.hpp"
#include "Model/account_model.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/veil.hpp"
#include "Plugin/ads/ads.hpp"
#include "Service/settings.hpp"
#include "View/settings_view.hpp"
#include "platform/alert.hpp"
#include "platform/modules.hpp"
#include "platform/scene.hpp"

namespace kumori {

namespace {

std::unique_ptr<SettingsScene>& instance() { return keptSlot<SettingsScene>(); }

// The callbacks here take 1 as the first button, so with two buttons 1 is the action and the other
// the way out. `done` may be empty; the answer is then ignored.
void say(const std::string& title, const std::string& message, std::function<void(int)> done = nullptr,
         std::vector<std::string> buttons = {"OK"}) {
    platform::Alerts::get().show(title, message, buttons, [done](int i) {
        if (done) done(i);
    });
}

// Raises the veil as a side effect, so it must be called only when the request is really about to
// go out: a veil raised for a request never sent would have nothing to lower it.
RequestOptions withVeil() {
    showModal();
    RequestOptions o;
    o.onGiveUp = [] { hideModal(); };
    return o;
}

// Gives 0 for a missing key and for text or fractions, so such an answer does not throw here.
long long number(const nlohmann::json& answer, const char* key) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

}  // namespace

SettingsScene& settingsScene() {
    auto& s = instance();
    if (!s) s = std::make_unique<SettingsScene>();
    return *s;
}

// Destroying the scene runs leave() when it is still shown, which takes its listeners off the view
// and the model.
void resetSettingsScene() { instance().reset(); }

SettingsScene::SettingsScene() {
    viewListener_ = makeListener([this](const Event& e) { onView(e); });
    modelListener_ = makeListener([this](const Event& e) { onModel(e); });
}

SettingsScene::~SettingsScene() {
    if (shown) leave();
}

// The size counts bytes and the range test rejects each byte of a multi-byte character, so only
// ASCII gets through: "abc123" passes, "abc 12" fails on its space and "abc12" on its length.
bool SettingsScene::acceptablePassword(const std::string& p) {
    return p.size() >= 6 && p.size() <= 32 &&
           std::all_of(p.begin(), p.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

void SettingsScene::enter() {
    if (shown) return;
    shown = true;
    settings_view().addEventListener(viewListener_);
    account_model().addEventListener(modelListener_);
    settings_view().create();
    // The ads' views lie above the screen: they go while the settings are up.
    ads().hide("interstitial");
}

void SettingsScene::leave() {
    if (!shown) return;
    shown = false;
    settings_view().destroy();
    settings_view().removeEventListener(viewListener_);
    account_model().removeEventListener(modelListener_);
    ads().display("interstitial");
}

void SettingsScene::onView(const Event& e) {
    if (eventText(e, "name") != "settings_view-tapEventListener") return;
    const std::string value = eventText(e, "value");
    GameSettings& s = gameSettings();
    auto& view = settings_view();
    if (value == "close") {
        // Only hides the overlay; the view and the listeners are let go in leave(), which the
        // scene registration hands to the platform.
        platform::Scenes::get().hideOverlay();
    } else if (value == "music" || value == "effects") {
        s.set(value, value == "music" ? !s.music : !s.effects);
        view.refresh();
    } else if (value == "music_level" || value == "effects_level") {
        // A level turns its sound on too.
        s.set(value, e.value("level", nlohmann::json()));
        s.set(value == "music_level" ? "music" : "effects", true);
        view.refresh();
    } else if (value == "speed") {
        s.set("text_speed", e.value("speed", nlohmann::json()));
        view.refresh();
    } else if (value == "transfer") {
        view.showPage("transfer");
    } else if (value == "issue") {
        view.showPage("issue");
    } else if (value == "enter") {
        view.showPage("enter");
    } else if (value == "back") {
        view.showPage("main");
    } else if (value == "issue_send") {
        issue();
    } else if (value == "enter_send") {
        use();
    } else if (value == "terms") {
        openServerPage("terms.php");
    } else if (value == "privacy") {
        openServerPage("privacy.php");
    } else if (value == "delete") {
        confirmDelete();
    }
}

void SettingsScene::issue() {
    const std::string password = settings_view().password();
    if (!acceptablePassword(password)) {
        say("パスワード", "パスワードは半角英数字・記号で6〜32文字にしてください。");
        return;
    }
    account_model().issueTransfer(password, withVeil());
}

void SettingsScene::use() {
    const std::string id = settings_view().transferIdInput();
    const std::string password = settings_view().password();
    // Only emptiness is tested here; whether the password is right is for the server to answer,
    // with the tries left.
    if (id.empty() || password.empty()) {
        say("引き継ぎIDを入力", id.empty() ? "引き継ぎIDを入力してください。" : "パスワードを入力してください。");
        return;
    }
    say("データ引き継ぎ", "この端末のいまのデータは、引き継ぐデータに置きかわります。引き継ぎますか？",
        [id, password](int button) {
            // withVeil() is evaluated inside the callback, so the veil comes up only after the
            // first button is chosen.
            if (button == 1) account_model().useTransfer(id, password, withVeil());
        },
        {"引き継ぐ", "やめる"});
}

void SettingsScene::confirmDelete() {
    say("アカウント削除", "アカウントを削除すると、進行状況と所持アイテムがすべて消え、元に戻せません。削除しますか？",
        [](int first) {
            // Any index but 1 ends it here; the request needs the first button in both alerts, one
            // after the other.
            if (first != 1) return;
            say("最終確認", "本当にアカウントを削除しますか？",
                [](int second) {
                    if (second == 1) account_model().deleteAccount(withVeil());
                },
                {"削除する", "やめる"});
        },
        {"削除する", "やめる"});
}

void SettingsScene::onModel(const Event& e) {
    const std::string name = eventText(e, "name");
    // A save's answer must not reach hideModal(): issuing a transfer saves first, and the veil has
    // to stay up from that save until the transfer's own answer.
    if (name == "account_model-save") return;
    const nlohmann::json answer = e.value("data", nlohmann::json::object());
    // A missing result gives a null phase, which counts as failure.
    const bool success = e.value("phase", nlohmann::json()) == "success";
    const std::string reason = answer.value("reason", "");
    hideModal();
    if (name == "account_model-transferIssue") {
        if (success) {
            settings_view().showPage("issued", answer.value("transfer_id", ""), number(answer, "expires_at"));
        } else if (reason == "bad password") {
            say("パスワード", "パスワードは半角英数字・記号で6〜32文字にしてください。");
        } else if (reason != "invalid token") {
            // An invalid token falls through without an alert, here and for deletion; the veil is
            // already down.
            say("通信エラー", "引き継ぎIDを発行できませんでした。しばらくしてからお試しください。");
        }
    } else if (name == "account_model-transferUse") {
        if (success) {
            say("データ引き継ぎ", "データの引き継ぎが完了しました。", [answer](int) { becomePlayer(answer); });
        } else if (reason == "wrong password") {
            say("データ引き継ぎ",
                "パスワードが違います。（あと" + std::to_string(number(answer, "remaining")) + "回）");
        } else if (reason == "transfer locked") {
            say("データ引き継ぎ",
                "入力の回数が上限に達したため、この引き継ぎIDは使えません。元の端末で引き継ぎIDを発行し直してください"
                "。");
        } else {
            say("データ引き継ぎ", "引き継ぎIDが見つからないか、有効期限が切れています。");
        }
    } else if (name == "account_model-delete") {
        if (success) {
            say("アカウント削除", "アカウントを削除しました。ご利用ありがとうございました。",
                [](int) { startAfresh(); });
        } else if (reason != "invalid token") {
            say("通信エラー", "アカウントを削除できませんでした。しばらくしてからお試しください。");
        }
    }
}

void registerSettingsScene() {
    platform::Scenes::get().registerScene(
        SettingsScene::kScene,
        platform::sceneFactory({[](const platform::SceneEvent&, platform::Group*) { settingsScene().enter(); },
                                [] { settingsScene().leave(); },
                                [] {
                                    if (settingsScene().shown) settingsScene().leave();
                                }}));
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kSettingsSceneEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.settings", resetSettingsScene);

}  // namespace kumori
