// The rewarded video watched in the browser: video.php?session=ID plays it,
// video_done.php?session=ID confirms it once by sending the player back to the
// app with solt, hash = SHA-256(ID + solt) and session. Sessions are kept in
// the database, so every server process on the same file knows them.
#pragma once

#include "storage.hpp"

#include <cstdint>
#include <string>

namespace kumori::server {

struct RewardVideoSettings {
    std::string return_url = "kumori://reward";  // the app's URL the confirmation opens
    std::int64_t seconds = 15;                   // how long the video runs before it can be confirmed
    std::int64_t session_ttl = 3600;             // seconds a started session stays confirmable
};

class RewardVideos {
public:
    enum class Outcome { confirmed, bad_session, unknown, too_early, used };
    struct Confirmation {
        Outcome outcome = Outcome::unknown;
        std::string solt, hash, url;  // when confirmed
    };

    RewardVideos(RewardVideoSettings settings, Storage& storage) : settings_(std::move(settings)), storage_(storage) {}

    // Seven lowercase letters or digits, as the app draws them.
    static bool valid_session(const std::string& session);

    // The video page was opened at `now` (epoch seconds). False for a malformed
    // id. Opening it again restarts the video unless the session was confirmed.
    bool start(const std::string& session, std::int64_t now);
    // The end of the video: confirms a started session once.
    Confirmation confirm(const std::string& session, std::int64_t now);

    const RewardVideoSettings& settings() const { return settings_; }

private:
    RewardVideoSettings settings_;
    Storage& storage_;
};

// The pages.
std::string video_page(const std::string& session, std::int64_t seconds);
std::string video_refused_page(RewardVideos::Outcome outcome);
std::string video_return_page(const std::string& url);

}  // namespace kumori::server
