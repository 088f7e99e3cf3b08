#pragma once
// Plugin.notification.notification: registers the install with the game
// server (notification/init.php), starts the remote push client, and
// schedules the local reminders ("charge", "fever") when the server wants them.
// Events: "notifications-set-finish" {value: name},
// "notifications-remove-finish" {value: name}.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Module/object.hpp"
#include "platform/services/notifications.hpp"

namespace kumori {

struct NotificationSettings {
    nlohmann::json push_application_key;   // text, 8-4-4-4-12 lowercase hex
    nlohmann::json google_product_number;  // text of 12 digits
};

class Notification : public EventEmitter {
public:
    static constexpr const char* kInfoFile = "info.json";
    static constexpr const char* kFolder = "notification";

    nlohmann::json id;              // the install's id from the server; null until known
    bool is_initialized = false;    // the push client was started
    bool is_recovery_push = false;  // the server wants reminders
    std::map<std::string, platform::services::NotificationId> notify_log;
    nlohmann::json alert = nlohmann::json::object();  // reminder name -> text

    // Registers with the server, makes the "notification" folder, checks the
    // settings and starts the push client. A missing or malformed setting is
    // a configuration error: its message is returned (and printed) and the
    // push client is not started. nullopt when everything started.
    std::optional<std::string> init(const NotificationSettings& settings);

    // A reminder `seconds` from now under `name`, replacing one already
    // scheduled under it; nothing while the server does not want reminders.
    // An empty name fails "ERROR : not found name", a missing time "ERROR : not found time".
    void set(const std::string& name, std::optional<double> seconds);
    // -1 when nothing is scheduled under the name, else 0.
    int remove(const std::string& name);

    // The settings' error message, or nullopt when they are usable.
    static std::optional<std::string> checkSettings(const NotificationSettings& settings);
    static const char* const kBuiltInTexts[2];

private:
    void registerInstall();
    void handleRegistration(const std::string& text);
    void syncTags(const nlohmann::json& tags);
    static void onPush(const std::string& message, const nlohmann::json& data);
};

Notification& notification();
void resetNotification();  // tests

}  // namespace kumori
