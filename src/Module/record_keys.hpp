#pragma once
// The keys of the saved player record (playerInfoData, playerInfo.txt), one
// constant each, so that a key with a typo fails to compile. The strings are
// the record's own member names, as saved files hold them.

namespace kumori::recordKey {

inline constexpr const char* beganTime = "beganTime";
inline constexpr const char* loginTime = "login_time";
inline constexpr const char* cachedLevel = "cached_level";
inline constexpr const char* strength = "strength";
inline constexpr const char* strengthLimit = "strengthLimit";
inline constexpr const char* experience = "experience";
inline constexpr const char* experienceLimit = "experienceLimit";
inline constexpr const char* potion = "potion";
inline constexpr const char* potionLimit = "potionLimit";
inline constexpr const char* recoveryTime = "recoveryTime";
inline constexpr const char* storyPhase = "storyPhase";
inline constexpr const char* prologue = "prologue";
inline constexpr const char* epilogue = "epilogue";
inline constexpr const char* twitter = "twitter";
inline constexpr const char* review = "review";
inline constexpr const char* tutorial = "tutorial";
inline constexpr const char* loginNum = "login_num";
inline constexpr const char* level = "level";
inline constexpr const char* lap = "lap";
inline constexpr const char* shareDate = "share_date";
inline constexpr const char* isShare = "is_share";
inline constexpr const char* isFever = "is_fever";
inline constexpr const char* fevering = "fevering";
inline constexpr const char* shareing = "shareing";
inline constexpr const char* feverTime = "feverTime";
inline constexpr const char* feverShare = "feverShare";
inline constexpr const char* chargeDiff = "charge_diff";
inline constexpr const char* chargeShare = "chargeShare";

// Set by the game beside the defaults above.
inline constexpr const char* ispush = "ispush";

}  // namespace kumori::recordKey
