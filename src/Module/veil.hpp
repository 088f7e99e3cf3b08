#pragma once
// The loading veil and the black filter: program-wide, they belong to no
// scene and stay on screen across scene changes.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/display.hpp"

namespace kumori {

// How the veil and the remote popup pop in: from this scale, over this time.
inline constexpr double kPopInMs = 300, kPopInScale = 0.2;

// The loading veil ("読み込み中..." and a spinner). It takes no touches.
// showModal does nothing while a veil is shown (including its 200 ms fade);
// hideModal does nothing while none is.
void showModal();
void hideModal();
bool modalShown();
platform::Group* modalGroup();  // the veil's group, nullptr when none

// A touch-swallowing rectangle with its top-left corner at (x, y), in `group`
// when given (else the stage). colour: red, green, blue and optional alpha
// (255 when left out); without one, black at alpha 220.
std::shared_ptr<platform::RectObject> createBlackFilter(
    double x, double y, double width, double height, platform::Group* group = nullptr,
    const std::optional<std::vector<double>>& colour = std::nullopt);
// The same rectangle; a tap on it calls onTap (when set) before it is swallowed.
std::shared_ptr<platform::RectObject> filterRect(double x, double y, double width, double height,
                                                 platform::Group* group,
                                                 const std::optional<std::vector<double>>& colour,
                                                 std::function<void()> onTap);

void resetVeil();  // tests: drops the veil

}  // namespace kumori
