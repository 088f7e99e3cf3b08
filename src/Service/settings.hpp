#pragma once
// Service.settings: the player's settings on this device, kept in
// "settings.txt" in the documents folder and applied at once: music and
// sound effects (voice lines too) each on or off and at a level of 1 to 5,
// and the typewriter's text speed.
// Events: {"name": "settings-change", "key", "data": the settings}.
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"

namespace kumori {

class GameSettings : public EventEmitter {
public:
    static constexpr const char* kFile = "settings.txt";
    static constexpr int kLevels = 5;

    bool music = true;
    int musicLevel = kLevels;
    bool effects = true;
    int effectsLevel = kLevels;
    std::string textSpeed = "normal";  // "slow", "normal" or "fast"

    // The text speeds, slowest first, with their names on screen.
    struct Speed {
        const char* key;
        const char* label;
        double pace;  // times each character's fade-in
    };
    static const std::vector<Speed>& speeds();

    // Reads the file (a missing or broken one, or a broken value, keeps the defaults) and applies it.
    void load();
    // One setting by its key in the file ("music", "music_level", "effects", "effects_level",
    // "text_speed"); a value out of range or of the wrong kind is refused (false, nothing changes).
    // Saves, applies and dispatches "settings-change".
    bool set(const std::string& key, const nlohmann::json& value);
    // Volumes to the audio channels (music: the stream; effects: every other channel) and the pace.
    void apply() const;
    nlohmann::json toJson() const;
    double musicVolume() const { return music ? static_cast<double>(musicLevel) / kLevels : 0; }
    double effectsVolume() const { return effects ? static_cast<double>(effectsLevel) / kLevels : 0; }

private:
    bool assign(const std::string& key, const nlohmann::json& value);
};

GameSettings& gameSettings();
void resetGameSettings();  // tests: the defaults, no listeners (the file is left alone)

}  // namespace kumori
