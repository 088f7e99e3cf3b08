#pragma once
// The layer that stands in for a phone's native views (web views, the share
// dialog): in the stage's top layer, below anything added there later.
#include "platform/display.hpp"

namespace platform::services {

// Created on first use and again after a stage reset.
GroupPtr nativeLayer();
// Whether o is that layer (never makes one).
bool isNativeLayer(const DisplayObject& o);

}  // namespace platform::services
