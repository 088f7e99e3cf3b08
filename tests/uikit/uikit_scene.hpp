#pragma once
// A scene of the game's UI kit, for looking at it and testing it together:
// a typewriter line, digit pictures, a push button and a remote picture.
// Pictures come from the resource folder (the generated game assets).
#include <memory>
#include <string>

#include "Module/number.hpp"
#include "Module/sentence.hpp"
#include "platform/display.hpp"

namespace uikit {

inline constexpr const char* kLine = "今日もくもり空だね。でも、あなたと話していると少しだけ晴れる気がするの。";
inline constexpr double kLineCharMs = 60;
inline constexpr double kBooks = 1230;
inline constexpr double kBadge = 27;
inline constexpr const char* kButtonLabel = "つぎへ";

// Where the remote picture's top-left corner goes.
inline constexpr double kRemoteX = 220, kRemoteY = 790;
// The push button's centre.
inline constexpr double kButtonX = 320, kButtonY = 670;

struct Scene {
    platform::GroupPtr root;
    std::shared_ptr<kumori::sentence::Sentence> sentence;
    std::shared_ptr<kumori::number::NumberImage> books, badge;
    platform::GroupPtr button;
    platform::ObjectPtr remote;  // the picture, or its placeholder while it downloads
    bool lineShown = false;      // the sentence's listener ran
    int presses = 0;             // the button's action ran

    ~Scene();
};

// Builds the scene into the stage root; `remoteUrl` is an "http://" picture address.
std::unique_ptr<Scene> build(const std::string& remoteUrl);

}  // namespace uikit
