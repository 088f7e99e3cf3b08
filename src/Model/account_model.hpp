#pragma once
// Model.account_model: the player's record in the cloud and the data
// transfer. The files a lap needs (the player record, the story unlocks, the
// looks collected) are sent to the server a moment after each change, in the
// background (quiet calls: no veil, no alert; a call given up waits for the
// next change; a change still waiting goes at once when the app is suspended
// or about to exit). Each save is numbered one above the last version saved or
// loaded; the server keeps the highest, and a save it finds stale gives its
// version to this device, so the next change is saved over it.
// The version and the last transfer id issued are kept in "account.txt".
//
// Events, each {name, phase: the answer's result, data: the answer}:
// "account_model-save", "account_model-transferIssue",
// "account_model-transferUse", "account_model-delete".
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Module/network/network.hpp"
#include "Module/object.hpp"
#include "platform/timer.hpp"

namespace kumori {

class AccountModel : public EventEmitter {
public:
    static constexpr const char* kFile = "account.txt";
    static constexpr double kSaveDelayMs = 2000;  // after the last change

    // The saved files the cloud save carries, by their names in the documents folder.
    static const std::vector<std::string>& savedFiles();

    // Follows the saved files' writes and the user model (once) and reads "account.txt". Saves go out
    // only once the server has answered this run's start (a cached profile alone is not enough), and
    // only when the files differ from the last save the server took.
    void start();
    // A saved file was written: the save goes out kSaveDelayMs after the last such write.
    void changed(const std::string& path);
    // Sends the save now (a pending one is sent at once); `after` runs when its answer came or the call
    // ended without one. Nothing is sent without a player, or while another save is on its way (then
    // `after` waits for that one and the change is sent after it).
    void saveNow(std::function<void()> after = nullptr);
    // The saved files as they are now: name -> text, for the files that exist.
    static nlohmann::json snapshot();

    // A transfer id for this player with the password the player chose.
    void issueTransfer(const std::string& password, RequestOptions options = {});
    // This device becomes the player of the id.
    void useTransfer(const std::string& id, const std::string& password, RequestOptions options = {});
    // Deletes the player on the server.
    void deleteAccount(RequestOptions options = {});

    // A loaded save's files are written to the documents folder; its version becomes this device's.
    void restore(const nlohmann::json& save);
    // Forgets the version and the transfer id (a new player on this device).
    void forget();

    long long version = 0;  // the last version saved or loaded
    bool online = false;    // the server answered this run's user call
    bool pending = false;   // a change not yet saved
    bool sending = false;   // a save on its way
    std::optional<std::string> transferId;
    std::optional<long long> transferExpires;  // epoch seconds

    nlohmann::json state() const;

private:
    void send(const std::string& path, const std::string& event, nlohmann::json fields, RequestOptions options,
              std::function<void(const nlohmann::json&)> before = nullptr);
    void keep() const;
    void saved(const nlohmann::json& answer);
    bool started_ = false;
    bool restoring_ = false;   // the files written are the loaded save's, not changes
    std::string savedDigest_;  // SHA-256 of the last data the server took
    std::string sendingDigest_;
    platform::TimerId timer_ = 0;
    std::vector<std::function<void()>> afterSave_;
};

AccountModel& account_model();
void resetAccountModel();  // tests: nothing pending, no listeners, not started

}  // namespace kumori
