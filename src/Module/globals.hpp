#pragma once
// The game's global switches, measures and prefixes. Names follow the game's
// own with leading underscores dropped:
//   __isDebug -> isDebug, __isDeveloped -> isDeveloped, __isTested -> isTested,
//   __HitTestAlha -> HitTestAlha, __app_ver -> app_ver,
//   __userInfoDataFile -> userInfoDataFile, __default_message -> default_message,
//   _W -> W, _H -> H, _SH -> SH, __device_id -> device_id,
//   __share_data -> share_data.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kumori {

struct Globals {
    bool isDebug = false;
    bool isDeveloped = true;
    bool isTested = false;
    double HitTestAlha = 0;
    int app_ver = 1;
    std::string userInfoDataFile = "userInfo.txt";
    std::string default_message = "このアプリ面白い！";
    double W = 640;
    double H = 1136;
    double SH = 0;
    std::optional<std::string> device_id;
    std::string urlBase;  // always ends in "/side/velmora/"
    std::string ImgDir = "Images/";
    std::string ViewDir = "View.";
    std::string ModelDir = "Model.";
    std::string ContDir = "Controller.";
    std::string ModDir = "Module.";
    std::string PluginDir = "Plugin.";
    std::string AudioDir = "Audio/";
    std::string JsonDir = "Json/";
    nlohmann::json share_data;  // null = absent
};

Globals& globals();
void resetGlobals();  // tests

}  // namespace kumori
