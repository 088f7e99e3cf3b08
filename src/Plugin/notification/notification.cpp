/*
 * Registers the install with the game server, starts the push client and schedules named local
 * reminders. init sends the registration first; its reply arrives through handleRegistration,
 * which fills id, is_recovery_push and alert. set relies on these: it schedules nothing until
 * is_recovery_push is on, and takes its text from alert. notify_log maps each name to its
 * scheduled reminder, so that remove can cancel it and set can replace it.
 */
#include "Plugin/notification/notification.hpp"

#include <ctime>
#include <iostream>
#include <memory>

#include "Module/events.hpp"
#include "Service/playerInfo.hpp"
#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/network/network.hpp"
#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/services/push.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::unique_ptr<Notification>& instance() { return keptSlot<Notification>(); }

bool usableText(const nlohmann::json& v) { return v.is_string() && !v.get<std::string>().empty(); }

// The due moment as a UTC calendar date and time.
std::string utcText(int64_t epoch) {
    // Epoch 0 gives "1970-01-01 00:00:00"; the 19 characters fit the buffer.
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

const char* const Notification::kBuiltInTexts[2] = {"チャージページが満タンになりました！",
                                                    "ハートが全回復しました。ストーリーを読もう！"};

// Returns the first error found. Only type and emptiness are tested, and an empty
// google_product_number passes on to the push client, whose refusal init reports.
std::optional<std::string> Notification::checkSettings(const NotificationSettings& s) {
    if (!usableText(s.push_application_key)) return "ERROR : push_application_keyが設定されていません";
    if (s.google_product_number.is_null()) return "ERROR : google_product_numberが設定されていません";
    if (!s.google_product_number.is_string()) return "ERROR : google_product_numberは文字列にして設定して下さい";
    return std::nullopt;
}

std::optional<std::string> Notification::init(const NotificationSettings& settings) {
    // Comes before the settings check, so the install is registered even when init ends in an
    // error.
    registerInstall();
    if (!existsDirectory(kFolder)) createDirectory(kFolder);
    if (auto error = checkSettings(settings)) {
        std::cerr << "kumori: " << *error << "\n";
        return error;
    }
    auto& push = platform::services::PushClient::get();
    if (!push.init(settings.push_application_key.get<std::string>(), settings.google_product_number.get<std::string>(),
                   [](const std::string& message, const nlohmann::json& data, bool) { onPush(message, data); })) {
        std::string error = "ERROR : google_product_numberが設定されていません";
        std::cerr << "kumori: " << error << "\n";
        return error;
    }
    is_initialized = true;
    return std::nullopt;
}

void Notification::registerInstall() {
    // The file holds the server's last reply that had an id. If it is absent, unreadable as JSON
    // or has a null id, the member stays as it was, and a null one is left out of the request.
    if (auto text = readText(kInfoFile)) {
        auto info = platform::parseJson(*text);
        if (info && info->is_object() && info->contains("id") && !(*info)["id"].is_null()) id = (*info)["id"];
    }
    const auto& sys = platform::systemInfo();
    nlohmann::json params = {{"platform", sys.platformName}, {"language", sys.language}, {"app_ver", 1}};
    if (!id.is_null()) params["id"] = id;
    fnetwork().request(
        globals().urlBase + "notification/init.php", "POST",
        [this](const NetworkEvent& e) { handleRegistration(e.response); }, params);
}

// A reply that is not a JSON object changes nothing. is_recovery_push is only switched on here: a
// reply without "recovery" leaves it as it was.
void Notification::handleRegistration(const std::string& text) {
    auto reply = platform::parseJson(text);
    if (!reply || !reply->is_object()) return;
    if (auto it = reply->find("id"); it != reply->end() && !it->is_null()) {
        id = *it;
        if (auto tags = reply->find("tags"); tags != reply->end() && tags->is_object()) syncTags(*tags);
        // The whole reply is saved, and only with an id in it, so a reply without one cannot
        // overwrite the known id.
        writeText(kInfoFile, text);
    }
    // A server may say "on" as true, 1 or "1".
    if (auto it = reply->find("recovery"); it != reply->end() && isOn(*it)) is_recovery_push = true;
    if (auto it = reply->find("alert"); it != reply->end() && it->is_object()) alert = *it;
}

void Notification::syncTags(const nlohmann::json& tags) {
    auto& push = platform::services::PushClient::get();
    if (!push.isInitialized()) return;
    // The device's tags may come back later: the new ones go out only after
    // the old ones are deleted, or the delete would take them too.
    push.getTags([&push, tags](const nlohmann::json& current) {
        std::vector<std::string> keys;
        if (current.is_object())
            for (const auto& [k, v] : current.items()) keys.push_back(k);
        push.deleteTags(keys);
        push.sendTags(tags);
    });
}

// Null data means a plain message, shown under the service's name; an object shows an alert only
// with "discount" or "actionSelected", and "discount" wins when both are there.
void Notification::onPush(const std::string& message, const nlohmann::json& data) {
    auto& alerts = platform::Alerts::get();
    if (data.is_null()) {
        alerts.show(platform::services::PushClient::get().serviceName() + " Message", message, {"OK"});
    } else if (data.is_object() && data.contains("discount")) {
        alerts.show("Discount!", message, {"OK"});
    } else if (data.is_object() && data.contains("actionSelected")) {
        const auto& v = data["actionSelected"];
        // dump would put quotes round a text, so only other types go through it: 2 gives
        // "ButtonID:2".
        alerts.show("Button Pressed!", "ButtonID:" + (v.is_string() ? v.get<std::string>() : v.dump()), {"OK"});
    }
}

void Notification::set(const std::string& name, std::optional<double> seconds) {
    check(!name.empty(), "ERROR : not found name");
    check(seconds.has_value(), "ERROR : not found time");
    // Tested after the arguments, so a wrong call fails even while reminders are off.
    if (!is_recovery_push) return;
    // The old reminder goes first, so listeners get the remove event before the set event.
    if (notify_log.count(name)) remove(name);
    platform::services::NotificationOptions o;
    auto text = alert.find(name);
    if (text != alert.end() && text->is_string())
        o.alert = text->get<std::string>();
    else
        o.alert = kBuiltInTexts[platform::Random::get().range(0, 1)];
    o.badge = 1;
    // The cast drops the fraction: at clock 1000 with 90.7 seconds, the due time in the custom
    // data is 1090, while scheduleAfter gets the full 90.7.
    const int64_t due = platform::Clock::get().wallSeconds() + static_cast<int64_t>(*seconds);
    o.custom = {{"name", name}, {"time", utcText(due)}};
    notify_log[name] = platform::services::LocalNotifications::get().scheduleAfter(*seconds, o);
    dispatchEvent({{"name", event::notificationsSetFinish}, {"value", name}});
}

// notify_log keeps a name after its reminder has gone off, so 0 does not prove that one was still
// waiting.
int Notification::remove(const std::string& name) {
    check(!name.empty(), "ERROR : not found name");
    auto it = notify_log.find(name);
    if (it == notify_log.end()) return -1;
    platform::services::LocalNotifications::get().cancel(it->second);
    notify_log.erase(it);
    dispatchEvent({{"name", event::notificationsRemoveFinish}, {"value", name}});
    return 0;
}

Notification& notification() {
    auto& n = instance();
    if (!n) n = std::make_unique<Notification>();
    return *n;
}

void resetNotification() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kNotificationEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Plugin.notification", resetNotification);

}  // namespace kumori
