#pragma once
// Local notifications, kept by us in place of the phone's scheduler: each has
// a due time on the wall clock, an alert text, a badge number and custom data.
// Due ones are delivered from the frame loop to the listeners (the app is in
// the foreground whenever it runs here). Nothing survives a restart.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/runtime.hpp"

namespace platform::services {

using NotificationId = uint64_t;  // 0 is never valid

struct NotificationOptions {
    std::string alert;
    int badge = 0;
    std::string sound;
    nlohmann::json custom;  // null when none
};

struct LocalNotification {
    NotificationId id = 0;
    int64_t due = 0;  // epoch seconds
    NotificationOptions options;
};

class LocalNotifications {
public:
    static LocalNotifications& get();

    // Due `seconds` from now (negative or NaN: now).
    NotificationId scheduleAfter(double seconds, const NotificationOptions& o);
    NotificationId scheduleAt(int64_t epochSeconds, const NotificationOptions& o);
    bool cancel(NotificationId id);  // false when it is not pending
    void cancelAll();

    std::vector<LocalNotification> scheduled() const;  // pending, earliest first
    const std::vector<LocalNotification>& delivered() const { return delivered_; }
    int badge() const { return badge_; }  // the app icon's number
    void setBadge(int n) { badge_ = n; }

    ListenerId addListener(std::function<void(const LocalNotification&)> fn);
    void removeListener(ListenerId id);
    // Delivers every pending notification whose time has come, earliest first.
    void deliverDue();

    nlohmann::json state() const;
    void reset();

private:
    LocalNotifications() = default;
    void ensureHook();
    std::vector<LocalNotification> pending_;
    std::vector<LocalNotification> delivered_;
    std::vector<std::pair<ListenerId, std::function<void(const LocalNotification&)>>> listeners_;
    NotificationId next_ = 1;
    ListenerId nextListener_ = 1;
    ListenerId hook_ = 0;
    int badge_ = 0;
};

}  // namespace platform::services
