#pragma once
// Every picture and sound the app can ask for: one table, plus the names of
// the families (per look, per digit, per voice line). Paths of the table are
// relative to the resource directory ("Images/..." or "Audio/..."); the family
// helpers give names relative to their folder, as the modules ask for them.
#include <string>
#include <string_view>
#include <vector>

namespace kumori::assets {

inline constexpr std::string_view ImagesDir = "Images/";
inline constexpr std::string_view AudioDir = "Audio/";

enum class Format { Png, Jpeg, Mp3 };
enum class Use { Picture, Music, Effect, Voice };

struct Asset {
    std::string path;  // relative to the resource directory
    Format format;
    Use use;
    int width = 0;  // pictures: size in pixels; 0 for sounds
    int height = 0;
};

// The whole table, in a fixed order, each path once.
const std::vector<Asset>& all();
// Every path of the table.
std::vector<std::string> paths();
// The entry of a path relative to the resource directory, or nullptr.
const Asset* find(std::string_view path);

inline constexpr int LookCount = 18;
inline constexpr int VoiceCount = 38;
inline constexpr int DislikeCount = 13;
inline constexpr int ChargeObjectCount = 15;

// Names under Images/. Looks below 1 count as 1 and above 18 as 18.
std::string avatarImage(int look);         // "avatar/negative_07.png"
std::string avatarPlainImage(int look);    // "avatar/7.png"
std::string albumUnlockImage(int look);    // "album/avatar/unlock/7.png"
std::string levelUpLookImage(int look);    // "response/success/look/7.png"
std::string albumLockImage(int look);      // shared lock pictures: 1-3, 4-7, 8, 9-12, then one each
std::string shareBannerImage(int look);    // "share/banner/7.jpg"
std::string epilogueImage(int finalLook);  // "story/epilogue/15.jpg"; clamps to 13..18
std::string dislikeImage(int experience);  // "director/dislike/5.png"; clamps to 1..13
std::string chargeObjectImage(int n);      // "charge/obje/3.png"; clamps to 1..15
std::string tutorialPageImage(int page);   // "tutorial/bg2.png"; clamps to 1..4
// The picture of one character c of a number in folder "number" or "badge".
std::string digitImage(std::string_view folder, char c);
// Name under Audio/: "Kiriya/12.mp3"; clamps to 1..38.
std::string voiceClip(int n);

}  // namespace kumori::assets
