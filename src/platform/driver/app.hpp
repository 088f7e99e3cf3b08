#pragma once
// The program's entry: reads the flags into settings(), sets up the platform
// (folders, content area, system info, clock, random seed, HTTP, fonts and
// measuring), calls `boot`, then runs the window or the headless driver.
#include <functional>

namespace platform::driver {

int runApp(int argc, char** argv, const std::function<void()>& boot);

// The platform set up from settings() without a window; what runApp does
// before boot. False (with a message on stderr) when a folder cannot be made.
bool setUpPlatform();

}  // namespace platform::driver
