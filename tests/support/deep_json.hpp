#pragma once
// Texts of broken saved files and answers: JSON nested far deeper than any of ours.
#include <string>

namespace deep_json {

// "[[[...]]]" with `depth` levels.
inline std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A record whose `key` holds `depth` levels of nested lists: {"key":[[...]]}.
inline std::string underKey(const std::string& key, int depth) { return "{\"" + key + "\":" + arrays(depth) + "}"; }

// As deep as a 60 KB file gets.
constexpr int kHostile = 30000;

}  // namespace deep_json
