/*
 * Holds notifications in pending_ and hands the due ones to listeners from the input phase of a
 * frame. Scheduling stores the entry and installs the phase hook; the hook runs deliverDue, which
 * moves each due entry to delivered_, updates the badge and calls the listeners. After a runtime
 * reset, frame delivery resumes with the next schedule call, since that is what adds the hook
 * again.
 */
#include "platform/services/notifications.hpp"

#include <algorithm>
#include <cmath>

#include "platform/clock.hpp"
#include "platform/modules.hpp"

namespace platform::services {

LocalNotifications& LocalNotifications::get() {
    static LocalNotifications* n =
        keepModule(new LocalNotifications, Modules::Layer::Services,
                   "platform.local_notifications");  // outlives exit: destructors of others may still call in
    return *n;
}

void LocalNotifications::ensureHook() {
    // Added afresh: a runtime reset drops hooks without telling us.
    if (hook_ != 0) Runtime::get().removePhaseHook(hook_);
    hook_ = Runtime::get().addPhaseHook(FramePhase::Input, [this](const FrameEvent&) { deliverDue(); });
}

NotificationId LocalNotifications::scheduleAfter(double seconds, const NotificationOptions& o) {
    int64_t now = Clock::get().wallSeconds();
    if (!(seconds > 0)) return scheduleAt(now, o);
    // Rounded up so that it is not cut short: 0.2 becomes one second. The cap keeps the cast
    // within int64_t, infinity included.
    return scheduleAt(now + static_cast<int64_t>(std::ceil(std::min(seconds, 1e12))), o);
}

NotificationId LocalNotifications::scheduleAt(int64_t epochSeconds, const NotificationOptions& o) {
    LocalNotification n;
    n.id = next_++;
    n.due = epochSeconds;
    n.options = o;
    pending_.push_back(std::move(n));
    ensureHook();
    return pending_.back().id;
}

bool LocalNotifications::cancel(NotificationId id) {
    return std::erase_if(pending_, [id](const LocalNotification& n) { return n.id == id; }) > 0;
}

void LocalNotifications::cancelAll() { pending_.clear(); }

std::vector<LocalNotification> LocalNotifications::scheduled() const {
    std::vector<LocalNotification> out = pending_;
    // Stable, so entries with the same due time stay in the order they were scheduled.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.due < b.due; });
    return out;
}

ListenerId LocalNotifications::addListener(std::function<void(const LocalNotification&)> fn) {
    listeners_.emplace_back(nextListener_, std::move(fn));
    return nextListener_++;
}

void LocalNotifications::removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void LocalNotifications::deliverDue() {
    int64_t now = Clock::get().wallSeconds();
    // scheduled() returns a sorted copy, so listeners may schedule or cancel meanwhile, and the
    // first future entry ends the loop. What they add waits for the next call, even if already
    // due.
    for (const LocalNotification& n : scheduled()) {
        if (n.due > now) break;
        // A listener may have cancelled it meanwhile.
        if (std::erase_if(pending_, [&](const LocalNotification& p) { return p.id == n.id; }) == 0) continue;
        delivered_.push_back(n);
        // A badge of 0 or less leaves the number as it is.
        if (n.options.badge > 0) badge_ = n.options.badge;
        // Copied so that listeners can add or remove listeners; one removed here still gets this
        // notification.
        auto listeners = listeners_;
        for (auto& [id, fn] : listeners) {
            if (fn) fn(n);
        }
    }
}

nlohmann::json LocalNotifications::state() const {
    auto toJson = [](const LocalNotification& n) {
        return nlohmann::json{{"id", n.id},
                              {"due", n.due},
                              {"alert", n.options.alert},
                              {"badge", n.options.badge},
                              {"custom", n.options.custom}};
    };
    nlohmann::json pending = nlohmann::json::array();
    for (const auto& n : scheduled()) pending.push_back(toJson(n));
    nlohmann::json delivered = nlohmann::json::array();
    for (const auto& n : delivered_) delivered.push_back(toJson(n));
    return {{"scheduled", pending}, {"delivered", delivered}, {"badge", badge_}};
}

void LocalNotifications::reset() {
    pending_.clear();
    delivered_.clear();
    listeners_.clear();
    badge_ = 0;
    // Notification ids start over, but nextListener_ goes on, so an id from before the reset
    // cannot remove a later listener.
    next_ = 1;
    if (hook_ != 0) Runtime::get().removePhaseHook(hook_);
    hook_ = 0;
}

}  // namespace platform::services
