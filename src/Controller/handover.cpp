/*
 * Wipes the current player and sends the game back through the start scene. startAfresh and
 * becomePlayer share the same two ends, clearPlayer and restart; what runs between them decides
 * whom the start scene finds. followAccount turns the account's "account-moved" event into one
 * deferred startAfresh.
 */
#include "Controller/handover.hpp"

#include "Controller/start.hpp"
#include "Model/account_model.hpp"
#include "Model/avatar_model.hpp"
#include "Model/story_model.hpp"
#include "Model/user_model.hpp"
#include "Module/account.hpp"
#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/veil.hpp"
#include "Service/playerInfo.hpp"
#include "platform/scene.hpp"
#include "platform/text_input.hpp"
#include "platform/timer.hpp"

namespace kumori {

namespace {

// True from the first "account-moved" until the queued restart runs, so several such events in one
// frame lead to one restart.
bool& restartDue() {
    static bool due = false;
    return due;
}

// The player's files and the record in memory; what the next start reads again.
void clearPlayer() {
    platform::TextInput::get().blur();
    hideModal();
    deleteDocument(globals().userInfoDataFile.c_str());
    userInfoData() = nlohmann::json::object();
    playerInfo().reset();
    deleteDocument(StoryModel::kFile);
    deleteDocument(AvatarModel::kFile);
    story_model().data = nullptr;
    share_timer().stopTimer();
    fever_timer().stopTimer();
}

void restart() {
    auto& scenes = platform::Scenes::get();
    if (!scenes.overlay().empty()) scenes.hideOverlay("", 0);
    scenes.removeHidden();
    scenes.gotoScene(Start::kScene);
}

}  // namespace

void startAfresh() {
    clearPlayer();
    account_model().forget();
    restart();
}

void becomePlayer(const nlohmann::json& answer) {
    const auto profile = answer.value("profile", nlohmann::json());
    // Checked before anything is wiped: an answer without a profile object leaves the present
    // player as it was.
    if (!profile.is_object()) return;
    clearPlayer();
    // Has to follow clearPlayer, which deletes the story and look files and resets the record.
    account_model().restore(answer.value("save", nlohmann::json::object()));
    user_model().setCache(profile);
    restart();
}

void followAccount() {
    static const Listener listener = makeListener([](const Event& e) {
        if (eventText(e, "name") != "account-moved" || restartDue()) return;
        restartDue() = true;
        platform::Timers::get().performWithDelay(0, [](const platform::TimerEvent&) {
            restartDue() = false;
            startAfresh();
        });
    });
    account().addEventListener(listener);
}

}  // namespace kumori
