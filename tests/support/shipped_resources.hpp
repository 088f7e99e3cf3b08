#pragma once
// The build's real pictures and the real font, with texts measured by it, for
// tests that lay out what the game shows. Call inside ASSERT_NO_FATAL_FAILURE.
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/media/fonts.hpp"

inline void useShippedResources() {
    platform::Files::get().setDirectory(platform::BaseDir::Resource, KUMORI_RESOURCE_DIR);
    ASSERT_TRUE(platform::media::initFonts());
    platform::media::installMeasureHooks();
}
