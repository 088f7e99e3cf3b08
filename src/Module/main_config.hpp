#pragma once
// Module.main_config: the global configuration set at boot (version, file
// names, screen measures, device id, server base URL, folder and module
// prefixes), and the deployment settings of this install (service keys),
// and the wall host, read from a JSON file that ships next to the game,
// never built in.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kumori {

// Deployment settings: one application key per phone platform.
struct AnalyticsKeys {
    std::string android;  // "Android"
    std::string ios;      // "iPhone OS"
};
// From the environment: KUMORI_ANALYTICS_KEY_ANDROID, KUMORI_ANALYTICS_KEY_IOS (empty when unset).
AnalyticsKeys analyticsKeysFromEnvironment();

struct DeploymentSettings {
    // As written in the file; null when missing, so the services can tell
    // a missing setting from a malformed one.
    nlohmann::json push_application_key;
    nlohmann::json google_product_number;
    AnalyticsKeys analytics;
    // Host of the applipromotion wall pages (the web-view ads' wall gate);
    // the shipped game server's host when the file names none, "" for none.
    std::string wall_host;
    // Address schemes handed to the system's opener; the platform's default
    // list (the web, LINE, Twitter, the stores) when the file names none.
    std::vector<std::string> open_schemes;
};

// Keys of the settings file.
inline constexpr const char* kPushApplicationKey = "push_application_key";
inline constexpr const char* kGoogleProductNumber = "google_product_number";
inline constexpr const char* kAnalyticsKeyAndroid = "analytics_key_android";
inline constexpr const char* kAnalyticsKeyIos = "analytics_key_ios";
inline constexpr const char* kWallHost = "wall_host";
inline constexpr const char* kOpenSchemes = "open_schemes";

// The settings file: $KUMORI_CONFIG when set, else the install's config/kumori.json.
std::string deploymentSettingsPath();
// A missing or broken file gives empty settings (reported on stderr).
// The analytics keys of the environment (KUMORI_ANALYTICS_KEY_*) win over the file's.
DeploymentSettings readDeploymentSettings(const std::string& path);

// The server base as given, ending in "/side/velmora/" (appended when the
// given base lacks it). An empty base gives the local server's.
std::string normaliseUrlBase(const std::string& given);

// Step 2 of the boot: fills globals() and loads the shared modules.
// serverUrl: the game server base URL of this run.
void main_config(const std::string& serverUrl);

// What main_config read (empty before it ran).
const DeploymentSettings& deploymentSettings();

}  // namespace kumori
