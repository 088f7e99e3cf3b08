// kumori-testscene: the test scene under the same flags and driver as the game.
#include "platform/driver/app.hpp"
#include "platform/files.hpp"
#include "test_scene.hpp"

int main(int argc, char** argv) {
    return platform::driver::runApp(argc, argv, [] {
        testscene::writePictures(platform::Files::get().directory(platform::BaseDir::Temporary));
        platform::Files::get().setDirectory(platform::BaseDir::Resource,
                                            platform::Files::get().directory(platform::BaseDir::Temporary));
        testscene::build();
    });
}
