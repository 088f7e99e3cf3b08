#pragma once
// Controller.sound: every clip of the app (music, effects, the girlfriend's
// voice lines), played once or looped on audio channels. Channels are numbers;
// 0 means none.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio.hpp"

namespace kumori {

class Sound {
public:
    static constexpr int kVoiceLines = 38;
    static constexpr const char* kVoiceFolder = "Kiriya/";  // under globals().AudioDir

    Sound();  // loads the named clips

    std::map<std::string, platform::audio::ClipPtr> clips;  // by name; absent when the file is missing
    std::vector<platform::audio::ClipPtr> random;           // voice lines 1..38 at 0..37, after init
    int loopPlayer = 0;                                     // the music now looping
    int randomPlayer = 0;                                   // the voice line now playing
    int successPlayer = 0;                                  // the level-up sound, kept by the play screen

    void init();  // loads the voice lines
    // Plays the named clip once; its channel, or 0 for an unknown name.
    int play(const std::string& clip);
    // Loops the clip when no music loops yet (never in the simulator); its channel or 0.
    int loopPlay(const std::optional<std::string>& clip);
    void stop(int channel);  // 0: nothing
    // A voice line drawn from min..max; missing bounds fail
    // "Fatal error : not found min" / "Fatal error : not found max".
    int randomPlay(std::optional<int> min, std::optional<int> max);

    // name -> file under the audio folder, and whether it is music.
    struct Named {
        const char* name;
        const char* file;
        bool music;
    };
    static const std::vector<Named>& table();
};

Sound& sound();
void resetSound();  // tests

}  // namespace kumori
