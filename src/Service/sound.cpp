/*
 * Clips are loaded in two batches: the constructor fills the name map on the first sound() call,
 * and init() fills the list of voice lines, which is empty until then. Playing looks a clip up,
 * hands it to the platform's audio and returns the channel. The looping music and the voice line
 * keep their channels between calls, which is how a second loop is refused and an old voice line
 * is cut off.
 */
#include "Service/sound.hpp"

#include <memory>

#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {
std::unique_ptr<Sound>& instance() { return keptSlot<Sound>(); }
platform::audio::Audio& audio() { return platform::audio::Audio::get(); }
}  // namespace

Sound& sound() {
    auto& s = instance();
    if (!s) s = std::make_unique<Sound>();
    return *s;
}

void resetSound() { instance().reset(); }

const std::vector<Sound::Named>& Sound::table() {
    static const std::vector<Named> t = {
        {"home", "home.mp3", true},         {"charge", "charge.mp3", true},
        {"album", "quotations.mp3", true},  {"quotations", "quotations.mp3", true},
        {"tutorial", "tutorial.mp3", true}, {"push", "push.mp3", false},
        {"potion", "potion.mp3", false},    {"thinking", "thinking.mp3", false},
        {"success", "success.mp3", false},  {"failure", "failure.mp3", false},
        {"evolute", "evolute.mp3", false},  {"evolution", "evolution.mp3", false},
        {"capture", "capture.mp3", false},
    };
    return t;
}

Sound::Sound() {
    const std::string dir = globals().AudioDir;
    for (const auto& n : table()) {
        // Music is opened as a stream, effects as a loaded sound. No separator is put between
        // AudioDir and the file name.
        auto clip = n.music ? audio().loadStream(dir + n.file) : audio().loadSound(dir + n.file);
        if (clip) clips[n.name] = clip;
    }
}

void Sound::init() {
    random.clear();
    const std::string dir = globals().AudioDir + kVoiceFolder;
    // A failed load still takes its slot, so line n stays at index n - 1.
    for (int i = 1; i <= kVoiceLines; ++i) random.push_back(audio().loadSound(dir + std::to_string(i) + ".mp3"));
}

int Sound::play(const std::string& clip) {
    auto it = clips.find(clip);
    if (it == clips.end()) return 0;
    return audio().play(it->second);
}

int Sound::loopPlay(const std::optional<std::string>& clip) {
    // A loop already held in loopPlayer wins: a new clip is refused even if it differs.
    if (loopPlayer != 0 || !clip || platform::systemInfo().simulator) return 0;
    auto it = clips.find(*clip);
    if (it == clips.end()) return 0;
    platform::audio::PlayOptions o;
    o.loops = -1;
    loopPlayer = audio().play(it->second, o);
    return loopPlayer;
}

void Sound::stop(int channel) {
    // Channel 0 would stop every channel.
    if (channel != 0) audio().stop(channel);
}

int Sound::randomPlay(std::optional<int> min, std::optional<int> max) {
    check(min.has_value(), "Fatal error : not found min");
    check(max.has_value(), "Fatal error : not found max");
    if (randomPlayer != 0) {
        stop(randomPlayer);
        randomPlayer = 0;
    }
    auto n = platform::Random::get().range(*min, *max);
    // Numbers count from 1 and the vector from 0: a draw of 38 reads index 37, while 0 or 39 plays
    // nothing and returns 0.
    if (n >= 1 && n <= static_cast<int64_t>(random.size()) && random[static_cast<size_t>(n - 1)])
        randomPlayer = audio().play(random[static_cast<size_t>(n - 1)]);
    return randomPlayer;
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kSoundEntered =
    platform::Modules::get().add(platform::Modules::Layer::Service, "Service.sound", resetSound);

}  // namespace kumori
