// The server's settings, read from a JSON file (see CONFIG.md).
#pragma once

#include "reward_video.hpp"
#include "storage_factory.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kumori::server {

// Attaches remote_popup and/or ads_type to the answers of some endpoints.
struct Campaign {
  std::string name;
  std::vector<std::string> endpoints;  // e.g. "user/init.php"
  std::string remote_popup;            // a popup name of `popups`, or an absolute URL
  std::string ads_type;
  bool once_per_user = false;
};

struct OtherApp {
  std::string name;
  std::string description;
  std::string url;
  std::string icon;   // picture file shown on the ad pages and the store page (may be empty)
};

struct Config {
  // Base URL the answers point at; empty: taken from the request's Host.
  std::string public_base_url;
  std::size_t body_limit = 64 * 1024;
  std::size_t threads = 64;
  std::size_t keep_alive_max = 1000;
  bool access_log = false;
  bool reuse_port = false;    // SO_REUSEPORT: several processes listen on one port
  DatabaseSettings database;  // the connection pool of a PostgreSQL --db

  // Profile fields every user starts from (uid, token and item are the server's).
  nlohmann::json profile;
  std::int64_t registration_items = 3;
  std::int64_t share_items = 1;
  std::string register_type = "register";
  std::string init_type = "init";

  // ads/init.php answer members.
  nlohmann::json ads;
  std::int64_t ads_stage = 0;
  std::int64_t interstitial_stage = 0;
  std::string ads_switch = "banner";
  bool hidden_wall = false;
  nlohmann::json share;

  // notification/init.php answer members.
  nlohmann::json notification_tags;
  bool notification_recovery = true;
  nlohmann::json notification_alert;

  nlohmann::json popups;  // name -> array of popup elements
  std::vector<Campaign> campaigns;
  std::int64_t content_refresh_ms = 1000;  // how often popups and campaigns are read back from the database

  std::string review_image;  // file served at assets/review.jpg
  std::string store_review_url;
  std::vector<OtherApp> other_apps;

  RewardVideoSettings reward_video;  // video.php and video_done.php

  // Built-in defaults: a locally playable game.
  static Config defaults();
  // Defaults overlaid with the members of a JSON object; throws std::runtime_error naming a bad member.
  static Config from_json(const nlohmann::json& j);
  static Config load_file(const std::string& path);
};

}  // namespace kumori::server
