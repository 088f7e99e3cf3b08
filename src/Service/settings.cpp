/*
 * Keeps the player's sound and text-speed choices, checks each new value, and passes the result on
 * to the audio channels and the typewriter. load() and set() share assign() as the single gate for
 * values, then both call apply(). The object starts with defaults, and the saved file has no
 * effect until load() runs.
 */
#include "Service/settings.hpp"

#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/sentence.hpp"
#include "platform/audio/audio.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {
std::unique_ptr<GameSettings>& instance() { return keptSlot<GameSettings>(); }
}  // namespace

GameSettings& gameSettings() {
    auto& s = instance();
    if (!s) s = std::make_unique<GameSettings>();
    return *s;
}

// Destroys the previous object, so a reference obtained from gameSettings() earlier must not be
// used afterwards.
void resetGameSettings() { instance() = std::make_unique<GameSettings>(); }

const std::vector<GameSettings::Speed>& GameSettings::speeds() {
    static const std::vector<Speed> s = {
        {"slow", "おそい", 1.6},
        {"normal", "ふつう", 1.0},
        {"fast", "はやい", 0.4},
    };
    return s;
}

// Writes a member only once the value has passed, so false means nothing changed. Unknown keys
// also end in false. A level must be a JSON integer from 1 to 5: 3 passes, while 3.0, "3" and 0
// are refused.
bool GameSettings::assign(const std::string& key, const nlohmann::json& v) {
    auto level = [&](int& out) {
        if (!v.is_number_integer()) return false;
        const auto n = v.get<long long>();
        if (n < 1 || n > kLevels) return false;
        out = static_cast<int>(n);
        return true;
    };
    auto onOff = [&](bool& out) {
        if (!v.is_boolean()) return false;
        out = v.get<bool>();
        return true;
    };
    if (key == "music") return onOff(music);
    if (key == "effects") return onOff(effects);
    if (key == "music_level") return level(musicLevel);
    if (key == "effects_level") return level(effectsLevel);
    if (key == "text_speed")
        for (const Speed& s : speeds())
            if (v.is_string() && v == s.key) {
                textSpeed = s.key;
                return true;
            }
    return false;
}

void GameSettings::load() {
    if (auto text = readText(kFile)) {
        auto saved = platform::parseJson(*text);
        // Entries are assigned one by one and refusals are ignored, so one bad value does not cost
        // the others.
        if (saved && saved->is_object())
            for (const auto& [k, v] : saved->items()) assign(k, v);
    }
    apply();
}

bool GameSettings::set(const std::string& key, const nlohmann::json& value) {
    if (!assign(key, value)) return false;
    writeText(kFile, toJson().dump());
    apply();
    // Sent after saving and applying, so listeners find the new volumes and pace already in force.
    dispatchEvent({{"name", "settings-change"}, {"key", key}, {"data", toJson()}});
    return true;
}

void GameSettings::apply() const {
    auto& audio = platform::audio::Audio::get();
    audio.setVolume(musicVolume(), platform::audio::kMusicChannel);
    // Channels after the music channel, up to and including kChannels, share the effects volume.
    // Level 3 gives 3 / 5 = 0.6, and a switched-off group gets 0 while its level is kept.
    for (int ch = platform::audio::kMusicChannel + 1; ch <= platform::audio::kChannels; ++ch)
        audio.setVolume(effectsVolume(), ch);
    for (const Speed& s : speeds())
        if (textSpeed == s.key) sentence::setPace(s.pace);
}

nlohmann::json GameSettings::toJson() const {
    return {{"music", music},
            {"music_level", musicLevel},
            {"effects", effects},
            {"effects_level", effectsLevel},
            {"text_speed", textSpeed}};
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kGameSettingsEntered =
    platform::Modules::get().add(platform::Modules::Layer::Service, "Service.settings", resetGameSettings);

}  // namespace kumori
