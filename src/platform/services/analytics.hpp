#pragma once
// Analytics: named events with parameters, kept in memory and appended, one
// JSON object a line, to "analytics.log" in the documents directory.
// The application key is never written out.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform::services {

struct AnalyticsEvent {
    std::string name;
    nlohmann::json params;  // object; empty when none
    int64_t time = 0;       // wall clock, epoch seconds
};

class Analytics {
public:
    static Analytics& get();
    static constexpr const char* kLogFile = "analytics.log";

    void init(const std::string& appKey);  // an empty key is allowed (simulator)
    bool isInitialized() const { return initialized_; }
    int startCount() const { return starts_; }  // init calls since the last reset
    // Recorded in memory always; true when the line reached the log file.
    bool logEvent(const std::string& name, const nlohmann::json& params = nullptr);
    const std::vector<AnalyticsEvent>& events() const { return events_; }

    nlohmann::json state() const;
    void reset();  // forgets the events in memory (the file stays)

private:
    Analytics() = default;
    bool initialized_ = false;
    bool hasKey_ = false;
    int starts_ = 0;
    std::vector<AnalyticsEvent> events_;
};

}  // namespace platform::services
