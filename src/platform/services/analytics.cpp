/*
 * Records events in memory and in a size-limited queue on disk, and hands them out in batches that
 * stay queued until confirmed. logEvent and queueEvent go through enqueue, nextBatch marks the
 * front of the queue as in flight, and delivered removes it. These calls run load first, so the
 * file is read on first use even without init. A batch is just a count at the front of queue_, so
 * whatever removes from the front must keep bytes_ and batchCount_ in step.
 */
#include "platform/services/analytics.hpp"

#include <cstdio>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"

namespace platform::services {

namespace {

// Bad UTF-8 in a parameter is replaced rather than losing the event.
std::string text(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// bytes_ counts the events alone, so limit checks add this: events may take 131072 - 64 = 131008
// bytes.
constexpr size_t kFileOverhead = 64;  // the members around the events

}  // namespace

Analytics& Analytics::get() {
    static Analytics* a = keepModule(new Analytics, Modules::Layer::Services,
                                     "platform.analytics");  // outlives exit: destructors of others may still call in
    return *a;
}

std::string Analytics::path() const { return Files::get().resolve(BaseDir::Documents, kQueueFile); }

void Analytics::init(const std::string& appKey) {
    initialized_ = true;
    hasKey_ = !appKey.empty();
    ++starts_;
    // The log earlier versions grew for the life of an install.
    std::remove(Files::get().resolve(BaseDir::Documents, kOldLogFile).c_str());
    load();
}

bool Analytics::logEvent(const std::string& name, const nlohmann::json& params) {
    AnalyticsEvent e;
    e.name = name;
    e.params = params.is_object() ? params : nlohmann::json::object();
    e.time = Clock::get().wallSeconds();
    events_.push_back(e);
    return enqueue(e);
}

bool Analytics::queueEvent(const std::string& name, const nlohmann::json& params) {
    AnalyticsEvent e;
    e.name = name;
    e.params = params.is_object() ? params : nlohmann::json::object();
    e.time = Clock::get().wallSeconds();
    return enqueue(e);
}

bool Analytics::enqueue(const AnalyticsEvent& e) {
    load();
    Queued q;
    q.event = {{"event", e.name}, {"params", e.params}, {"time", e.time}};
    // The extra byte is the comma between events: {"event":"a","params":{},"time":1} is 34
    // characters and counts as 35.
    q.bytes = text(q.event).size() + 1;
    // Checked before the push, or the loop below would empty the queue, the new event included, to
    // make room.
    if (q.bytes + kFileOverhead > kQueueLimitBytes) return false;  // one event larger than the whole queue
    queue_.push_back(std::move(q));
    bytes_ += queue_.back().bytes;
    // Full: the oldest go first, those of the batch in flight too.
    while (bytes_ + kFileOverhead > kQueueLimitBytes && !queue_.empty()) {
        bytes_ -= queue_.front().bytes;
        queue_.pop_front();
        // A batch of 3 that loses 2 events goes on as 1 under the same id.
        if (batchCount_ > 0) --batchCount_;
    }
    return save();
}

std::optional<Analytics::Batch> Analytics::nextBatch(size_t maxEvents, size_t maxBytes) {
    load();
    if (queue_.empty()) return std::nullopt;
    if (batchCount_ == 0) {
        // At least one event, then as many as fit.
        size_t n = 0, bytes = 0;
        // With sizes 400, 500 and 300 and maxBytes 1000 this takes two, as the third would make
        // 1200. A first event larger than maxBytes goes alone, and maxEvents 0 counts as 1.
        while (n < queue_.size() && n < std::max<size_t>(1, maxEvents) &&
               (n == 0 || bytes + queue_[n].bytes <= maxBytes)) {
            bytes += queue_[n].bytes;
            ++n;
        }
        batchCount_ = n;
        // Unique for the install: the count of its batches, with the clock to tell a queue begun afresh.
        batchId_ = "b" + std::to_string(Clock::get().wallSeconds()) + "-" + std::to_string(++seq_);
        // Saved before the batch is handed out, so a restart finds the same id and count.
        save();
    }
    Batch b;
    b.id = batchId_;
    b.events = nlohmann::json::array();
    for (size_t i = 0; i < batchCount_; ++i) b.events.push_back(queue_[i].event);
    return b;
}

void Analytics::delivered(const std::string& id) {
    load();
    // With no batch in flight batchId_ may be empty, so an empty id must not match it.
    if (id.empty() || id != batchId_) return;
    for (size_t i = 0; i < batchCount_ && !queue_.empty(); ++i) {
        bytes_ -= queue_.front().bytes;
        queue_.pop_front();
        ++delivered_;
    }
    batchCount_ = 0;
    batchId_.clear();
    save();
}

size_t Analytics::queuedEvents() {
    load();
    return queue_.size();
}

size_t Analytics::queuedBytes() {
    load();
    return bytes_;
}

void Analytics::load() {
    if (loaded_) return;
    // Set before reading, so a missing or broken file is not read again until reset; the next save
    // replaces it.
    loaded_ = true;
    queue_.clear();
    bytes_ = 0;
    batchId_.clear();
    batchCount_ = 0;
    auto raw = readFile(path());
    if (!raw) return;
    auto file = parseJson(*raw);
    // A broken queue is dropped: what it held cannot be told apart from noise.
    if (!file || !file->is_object()) return;
    if (auto it = file->find("seq"); it != file->end() && it->is_number_unsigned()) seq_ = it->get<uint64_t>();
    if (auto it = file->find("events"); it != file->end() && it->is_array()) {
        for (const auto& e : *it) {
            if (!e.is_object() || !e.contains("event") || !e["event"].is_string()) continue;
            Queued q;
            q.event = e;
            q.bytes = text(e).size() + 1;
            bytes_ += q.bytes;
            queue_.push_back(std::move(q));
        }
    }
    const auto id = file->find("batch");
    const auto count = file->find("batch_count");
    if (id != file->end() && id->is_string() && count != file->end() && count->is_number_unsigned()) {
        batchId_ = id->get<std::string>();
        // nextBatch indexes queue_ up to this count, so it may not exceed the events read.
        batchCount_ = std::min<size_t>(count->get<size_t>(), queue_.size());
        if (batchCount_ == 0) batchId_.clear();
    }
    while (bytes_ + kFileOverhead > kQueueLimitBytes && !queue_.empty()) {
        bytes_ -= queue_.front().bytes;
        queue_.pop_front();
        if (batchCount_ > 0) --batchCount_;
    }
}

bool Analytics::save() {
    nlohmann::json file = {{"seq", seq_}, {"events", nlohmann::json::array()}};
    if (batchCount_ > 0) {
        file["batch"] = batchId_;
        file["batch_count"] = batchCount_;
    }
    for (const auto& q : queue_) file["events"].push_back(q.event);
    return writeFileAtomic(path(), text(file));
}

nlohmann::json Analytics::state() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events_) list.push_back({{"event", e.name}, {"params", e.params}, {"time", e.time}});
    // Braced entries are evaluated in order, so queuedEvents has loaded the queue before
    // batchCount_ is read. With the batch entry first, a batch still waiting on disk could show as
    // null.
    return {{"initialized", initialized_},
            {"key", hasKey_},
            {"events", list},
            {"queue",
             {{"events", queuedEvents()},
              {"bytes", queuedBytes()},
              {"batch", batchCount_ > 0 ? nlohmann::json(batchId_) : nlohmann::json()},
              {"delivered", delivered_}}}};
}

// Nothing is saved here: writing the emptied queue would wipe the events on disk.
void Analytics::reset() {
    initialized_ = false;
    hasKey_ = false;
    starts_ = 0;
    events_.clear();
    loaded_ = false;
    queue_.clear();
    bytes_ = 0;
    batchId_.clear();
    batchCount_ = 0;
    seq_ = 0;
    delivered_ = 0;
}

}  // namespace platform::services
