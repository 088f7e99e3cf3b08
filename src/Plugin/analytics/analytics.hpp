#pragma once
// Plugin.analytics.analytics: the platform's analytics service, started with
// the application key of the platform the app runs on. Every screen logs its
// events through analytics().logEvent. The queued events go to the game server
// (analytics/events.php) in batches: every kUploadEveryMs, one batch at a time,
// through the request client's retries but never its alert; a batch the server
// did not confirm stays queued, under the same id, for the next try.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Module/main_config.hpp"
#include "platform/timer.hpp"

namespace kumori {

// Where and as whom the batches go.
struct AnalyticsUploads {
    std::string url;  // the full address of analytics/events.php
    // The user's uid and token as form values; empty texts until the user is known (nothing is sent then).
    std::function<std::pair<std::string, std::string>()> credentials;
};

class Analytics {
public:
    static constexpr double kUploadEveryMs = 30000;
    static constexpr size_t kBatchEvents = 50;
    static constexpr size_t kBatchBytes = 16 * 1024;

    // The key for this platform; none on any other platform (the simulator).
    static std::string keyFor(const std::string& platformName, const AnalyticsKeys& keys);
    // Starts the platform service with keyFor(system platform name).
    void init(const AnalyticsKeys& keys);
    // params: an object, or null when the event has none.
    void logEvent(const std::string& name, const nlohmann::json& params = nullptr);
    // An event for the game server's counts alone (the story's steps, lap ends, ads shown): queued and
    // uploaded like the others, not in the platform service's event list.
    void report(const std::string& name, const nlohmann::json& params = nullptr);

    // Uploads from now on, every kUploadEveryMs and at once; again with new settings replaces the old.
    void startUploads(AnalyticsUploads uploads);
    void stopUploads();
    // Sends the next batch now, unless one is on its way or there is nothing to send or nobody to send as.
    void upload();
    bool uploading() const { return inFlight_; }

private:
    AnalyticsUploads uploads_;
    platform::TimerId timer_ = 0;
    bool inFlight_ = false;
    uint64_t generation_ = 0;  // answers of an upload started before the last startUploads are dropped
};

// Started on first use with the keys from the environment.
Analytics& analytics();
// The same module; when this is its first use, it is started with `keys` instead.
Analytics& analytics(const AnalyticsKeys& keys);

}  // namespace kumori
