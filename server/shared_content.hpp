// The remote popups and campaigns, kept in the database so that every server process on it serves the same
// ones: each server publishes those of its settings when it starts, and every server reads them back, at most
// once per refresh interval.
#pragma once

#include "config.hpp"
#include "storage.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kumori::server {

class SharedContent {
public:
    struct Snapshot {
        nlohmann::json popups;  // name -> array of popup elements
        std::vector<Campaign> campaigns;
    };

    // Publishes the popups and campaigns of `config`; throws when the database cannot take them.
    SharedContent(Storage& storage, const Config& config);

    // The content in force. Read again from the database when older than the refresh interval; while the
    // database cannot be reached, or holds a document that does not read, the last one read stays in force.
    std::shared_ptr<const Snapshot> current();

    static nlohmann::json to_json(const Snapshot& snapshot);

private:
    Storage& storage_;
    std::chrono::milliseconds refresh_;
    std::mutex mutex_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::chrono::steady_clock::time_point read_at_;
    std::atomic<bool> reading_{false};
};

}  // namespace kumori::server
