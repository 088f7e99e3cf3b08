// What an operator changes while the game runs: remote popups, campaigns, the ads/init.php answer, share texts,
// reminder texts and profile defaults. Kept in the database as numbered versions (table content_versions), so that
// every server process on it serves the same: the newest version is in force, and every server reads it back at
// most once per refresh interval. The settings file seeds a fresh database, and a server started with a settings
// file whose content differs from the last one a file gave publishes that as a new version.
#pragma once

#include "config.hpp"
#include "storage.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kumori::server {

// The author of the versions a settings file gave.
inline constexpr const char* kContentFromFile = "(config file)";

class SharedContent {
public:
    struct Snapshot {
        std::int64_t version = 0;
        nlohmann::json popups;  // name -> array of popup elements
        std::vector<Campaign> campaigns;
        nlohmann::json ads;  // the ads/init.php members
        std::int64_t ads_stage = 0;
        std::int64_t interstitial_stage = 0;
        std::string ads_switch;
        bool hidden_wall = false;
        nlohmann::json share;
        nlohmann::json notification_tags;
        bool notification_recovery = true;
        nlohmann::json notification_alert;
        nlohmann::json profile;
    };

    struct Version {
        std::int64_t id = 0;
        std::string author;
        std::string note;
        std::int64_t created_at = 0;
        nlohmann::json document;  // as the settings file holds these members
    };

    // Seeds or publishes the content of `config` (see above); throws when the database cannot take it.
    SharedContent(Storage& storage, const Config& config);

    // The content in force. Read again from the database when older than the refresh interval; while the
    // database cannot be reached, or holds a version that does not read, the last one read stays in force.
    std::shared_ptr<const Snapshot> current();

    // The members of the settings that are content, as the settings file holds them.
    static nlohmann::json document_of(const Config& config);
    // Reads a content document with the settings file's reader: the snapshot, or std::runtime_error naming the
    // bad member. Only the content members are allowed.
    static Snapshot read(const nlohmann::json& document, std::int64_t version = 0);
    // The share texts' placeholders each share kind's screen does not fill: one message per problem.
    static std::vector<std::string> share_text_problems(const nlohmann::json& share);

    // Stores document as the version after `base` (the version the change was made on); nothing when another
    // version came after base in the meantime. Validate the document first (read).
    static std::optional<std::int64_t> publish(Storage& storage, const nlohmann::json& document,
                                               const std::string& author, const std::string& note, std::int64_t base);
    static std::optional<Version> version(Storage& storage, std::int64_t id);  // 0: the newest
    static std::vector<Version> versions(Storage& storage, std::int64_t before, std::int64_t limit);

private:
    Storage& storage_;
    std::chrono::milliseconds refresh_;
    const std::uint64_t id_;  // tells this content's thread copies from an earlier one's
    std::mutex mutex_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::atomic<std::uint64_t> changes_{0};  // snapshots put in force so far
    std::atomic<std::int64_t> read_at_{0};   // steady clock, nanoseconds
    std::atomic<bool> reading_{false};
};

}  // namespace kumori::server
