#pragma once
// Analytics: named events with parameters, kept in memory for the run and queued
// on disk ("analytics_queue.json" in the documents directory) until the game
// server has them. The queue holds at most kQueueLimitBytes: past that the oldest
// events go first. Batches are taken from its head; a batch keeps its id until
// the server confirmed it, so a batch sent again after a lost answer is one the
// server can recognise. The application key is never written out.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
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
    static constexpr const char* kQueueFile = "analytics_queue.json";
    static constexpr const char* kOldLogFile = "analytics.log";  // what earlier versions appended to; removed
    static constexpr size_t kQueueLimitBytes = 128 * 1024;

    void init(const std::string& appKey);  // an empty key is allowed (simulator)
    bool isInitialized() const { return initialized_; }
    int startCount() const { return starts_; }  // init calls since the last reset
    // Recorded in memory (events(), the driver's state) and queued; true when the queue reached the disk.
    bool logEvent(const std::string& name, const nlohmann::json& params = nullptr);
    // Queued for the server only: events of the game's own that the event list does not show.
    bool queueEvent(const std::string& name, const nlohmann::json& params = nullptr);
    const std::vector<AnalyticsEvent>& events() const { return events_; }

    struct Batch {
        std::string id;
        nlohmann::json events;  // array of {"event", "params", "time"}
    };
    // The batch to send: the one taken before and not yet confirmed (the same id, without the events the
    // limit dropped since), else up to maxEvents of the oldest events within about maxBytes under a new id.
    // Nothing when the queue is empty.
    std::optional<Batch> nextBatch(size_t maxEvents, size_t maxBytes);
    // The server has the batch: its events leave the queue. Another id changes nothing.
    void delivered(const std::string& id);
    size_t queuedEvents();
    size_t queuedBytes();
    size_t deliveredEvents() const { return delivered_; }  // since the last reset

    nlohmann::json state();
    void reset();  // forgets the events in memory and reads the queue again on next use (the file stays)

private:
    Analytics() = default;
    struct Queued {
        nlohmann::json event;
        size_t bytes = 0;
    };
    bool enqueue(const AnalyticsEvent& e);
    void load();
    bool save();
    std::string path() const;

    bool initialized_ = false;
    bool hasKey_ = false;
    int starts_ = 0;
    std::vector<AnalyticsEvent> events_;

    bool loaded_ = false;
    std::deque<Queued> queue_;  // oldest first; the first batchCount_ make the batch in flight
    size_t bytes_ = 0;
    std::string batchId_;
    size_t batchCount_ = 0;
    uint64_t seq_ = 0;  // batches made by this install
    size_t delivered_ = 0;
};

}  // namespace platform::services
