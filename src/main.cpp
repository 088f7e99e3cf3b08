/*
 * Hands the command line and the game's boot function to runApp.
 */
#include "app/boot.hpp"
#include "platform/driver/app.hpp"

int main(int argc, char** argv) { return platform::driver::runApp(argc, argv, kumori::boot); }
