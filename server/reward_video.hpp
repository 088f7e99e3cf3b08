// The rewarded video watched in the browser: video.php?session=ID plays it,
// video_done.php?session=ID confirms it once by sending the player back to the
// app with solt, hash = SHA-256(ID + solt) and session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kumori::server {

struct RewardVideoSettings {
  std::string return_url = "kumori://reward";  // the app's URL the confirmation opens
  std::int64_t seconds = 15;                   // how long the video runs before it can be confirmed
  std::int64_t session_ttl = 3600;             // seconds a started session stays confirmable
  std::size_t max_sessions = 10000;            // sessions kept at once; the oldest go first
};

class RewardVideos {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome { confirmed, bad_session, unknown, too_early, used };
  struct Confirmation {
    Outcome outcome = Outcome::unknown;
    std::string solt, hash, url;  // when confirmed
  };

  explicit RewardVideos(RewardVideoSettings settings) : settings_(std::move(settings)) {}

  // Seven lowercase letters or digits, as the app draws them.
  static bool valid_session(const std::string& session);

  // The video page was opened. False for a malformed id. Opening it again
  // restarts the video unless the session was confirmed already.
  bool start(const std::string& session, Clock::time_point now);
  // The end of the video: confirms a started session once.
  Confirmation confirm(const std::string& session, Clock::time_point now);

  const RewardVideoSettings& settings() const { return settings_; }

 private:
  struct Session {
    Clock::time_point started;
    bool confirmed = false;
  };
  void prune(Clock::time_point now);

  RewardVideoSettings settings_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

// The pages.
std::string video_page(const std::string& session, std::int64_t seconds);
std::string video_refused_page(RewardVideos::Outcome outcome);
std::string video_return_page(const std::string& url);

}  // namespace kumori::server
