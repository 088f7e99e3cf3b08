/*
 * Fills the program-wide globals at boot and loads this install's settings from a JSON file.
 * main_config takes the screen measures and device id from the platform layer, settles the server
 * base URL, then stores the settings that deploymentSettings() hands out, so readers of either
 * must come after it. A file that cannot be used is reported and treated as an empty object, and
 * the boot goes on.
 */
#include "Module/main_config.hpp"

#include <cstdlib>
#include <iostream>

#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/network/network.hpp"
#include "platform/content.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

#ifndef KUMORI_CONFIG_FILE
#define KUMORI_CONFIG_FILE "config/kumori.json"
#endif

namespace kumori {

namespace {

constexpr const char* kServerPath = "/side/velmora/";
constexpr const char* kLocalServer = "http://127.0.0.1:8765";

DeploymentSettings& current() { return keptObject<DeploymentSettings>(); }

// The type is tested first because get<std::string>() throws on any other JSON type; a number
// under the key reads as "".
std::string text(const nlohmann::json& file, const char* key) {
    auto it = file.find(key);
    return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json raw(const nlohmann::json& file, const char* key) {
    auto it = file.find(key);
    return it == file.end() ? nlohmann::json() : *it;
}

}  // namespace

AnalyticsKeys analyticsKeysFromEnvironment() {
    const auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        // getenv gives null for an unset name, and a std::string must not be built from null.
        return v ? v : "";
    };
    return {env("KUMORI_ANALYTICS_KEY_ANDROID"), env("KUMORI_ANALYTICS_KEY_IOS")};
}

std::string deploymentSettingsPath() {
    const char* env = std::getenv("KUMORI_CONFIG");
    // A variable that is set but empty counts as unset.
    return env && *env ? env : KUMORI_CONFIG_FILE;
}

DeploymentSettings readDeploymentSettings(const std::string& path) {
    DeploymentSettings s;
    // Stays an empty object when the file is unusable, so the lookups below find nothing and the
    // environment's keys still apply.
    nlohmann::json file = nlohmann::json::object();
    if (auto body = platform::readFile(path)) {
        auto parsed = platform::parseJson(*body);
        if (parsed && parsed->is_object())
            file = *parsed;
        else
            std::cerr << "kumori: the settings file " << path << " is not a JSON object\n";
    } else {
        std::cerr << "kumori: no settings file at " << path << "\n";
    }
    s.push_application_key = raw(file, kPushApplicationKey);
    s.google_product_number = raw(file, kGoogleProductNumber);
    s.analytics = {text(file, kAnalyticsKeyAndroid), text(file, kAnalyticsKeyIos)};
    // Only a missing key takes the default host; a key that is present but not text gives "".
    s.wall_host = file.contains(kWallHost) ? text(file, kWallHost) : urlHost(kLocalServer);
    if (auto it = file.find(kOpenSchemes); it != file.end() && it->is_array())
        for (const auto& scheme : *it)
            if (scheme.is_string()) s.open_schemes.push_back(scheme.get<std::string>());
    const AnalyticsKeys env = analyticsKeysFromEnvironment();
    // Each platform is overridden on its own: with only the iOS variable set, Android keeps the
    // file's key.
    if (!env.android.empty()) s.analytics.android = env.android;
    if (!env.ios.empty()) s.analytics.ios = env.ios;
    return s;
}

std::string normaliseUrlBase(const std::string& given) {
    std::string base = given.empty() ? kLocalServer : given;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string path = std::string(kServerPath).substr(0, std::string(kServerPath).size() - 1);
    if (base.size() >= path.size() && base.compare(base.size() - path.size(), path.size(), path) == 0)
        return base + "/";
    return base + kServerPath;
}

void main_config(const std::string& serverUrl) {
    Globals& g = globals();
    g.app_ver = 1;
    g.userInfoDataFile = "userInfo.txt";
    g.default_message = "このアプリ面白い！";
    // There is no status bar to hide on this platform.

    const platform::Content& content = platform::Content::get();
    g.W = content.W();
    g.H = content.H();
    g.SH = content.SH();
    const platform::SystemInfo& info = platform::systemInfo();
    const std::string& id = info.platformName == "iPhone OS" ? info.iosIdentifierForVendor : info.deviceId;
    // No id is stored as an unset value, not as empty text.
    if (id.empty())
        g.device_id.reset();
    else
        g.device_id = id;

    g.urlBase = normaliseUrlBase(serverUrl);
    g.ImgDir = "Images/";
    g.ViewDir = "View.";
    g.ModelDir = "Model.";
    g.ContDir = "Controller.";
    g.ModDir = "Module.";
    g.PluginDir = "Plugin.";
    g.AudioDir = "Audio/";
    g.JsonDir = "Json/";

    // The debug print first, so that every later module prints through it.
    initDebugPrint();
    fnetwork();
    current() = readDeploymentSettings(deploymentSettingsPath());
}

const DeploymentSettings& deploymentSettings() { return current(); }

}  // namespace kumori
