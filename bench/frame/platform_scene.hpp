#pragma once
// The frame scene of bench_scene.hpp built on our platform: the benchmark's own
// pictures in a temporary resource folder, the platform set up headless, and
// the pictures, rounded rectangles and texts on the stage.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_scene.hpp"
#include "platform/display.hpp"
#include "platform/driver/app.hpp"
#include "platform/driver/settings.hpp"

namespace benchscene {

struct PlatformScene {
    std::string dir;  // the temporary folder, removed by the destructor
    std::vector<std::shared_ptr<platform::ImageObject>> sprites;

    // The folder and the pictures; false when they could not be made.
    bool prepare() {
        dir = (std::filesystem::temp_directory_path() / "kumori-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) {
            dir.clear();
            return false;
        }
        return writePictures(dir);
    }

    // The platform, headless, on that folder.
    bool start() {
        platform::driver::Settings& s = platform::driver::settings();
        s.headless = true;
        s.documentsDir = dir + "/docs";
        s.resourceDir = dir;
        return platform::driver::setUpPlatform();
    }

    void build() {
        using namespace platform;
        Group* root = Stage::get().root().get();
        auto photo = newImage(root, "photo.jpg");
        photo->x = kWidth / 2.0;
        photo->y = kHeight / 2.0;
        auto bg = newImage(root, "bg.png");
        bg->x = kWidth / 2.0;
        bg->y = kHeight / 2.0;
        for (int i = 0; i < kSprites; ++i) sprites.push_back(newImage(root, "sprite.png"));
        for (int i = 0; i < kRoundedRects; ++i) {
            auto r = newRoundedRect(root, 320, 200 + i * 240, 560, 80, 24);
            r->fill = {255, 255, 255, 160};
        }
        for (int i = 0; i < kTexts; ++i) {
            TextOptions o;
            o.text = textOf(i);
            o.fontSize = kTextSize;
            o.width = kTextWrap;
            auto t = newText(root, o);
            t->anchorX = t->anchorY = 0;
            textAt(i, t->x, t->y);
            t->fill = {60, 60, 80, 255};
        }
        move(0);
    }

    void move(int frame) {
        for (int i = 0; i < kSprites; ++i) spriteAt(i, frame, sprites[i]->x, sprites[i]->y, sprites[i]->rotation);
    }

    ~PlatformScene() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

}  // namespace benchscene
