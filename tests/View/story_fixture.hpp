/*
 * Sets up a screen test with generated pictures and sounds, an opened audio device and two short
 * JSON stories, on top of what the base fixture prepares. A test can replace a story through the
 * write helpers, which store the file first and reset both models afterwards. The static helpers
 * then tap the screen and read back the spelled text, its opacity and the paths of the sounds
 * played.
 */
#pragma once
// Story screen fixture: small story files, the pictures the page screens
// draw and the two sounds they play, in the test's resource folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Model/epilogue_model.hpp"
#include "Model/prologue_model.hpp"
#include "Module/globals.hpp"
#include "View/epilogue_view.hpp"
#include "View/prologue_view.hpp"
#include "platform/audio/audio.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

class StoryTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        const auto img = resourceDir / "Images" / "story";
        writePng(img / "bg.jpg", 640, 1386);
        writePng(img / "next.png", 240, 84);
        writePng(img / "popup.jpg", 540, 720);
        for (int look = 13; look <= 18; ++look) writePng(img / "epilogue" / (std::to_string(look) + ".jpg"), 640, 1386);
        writeMp3(resourceDir / "Audio" / "push.mp3");
        writeMp3(resourceDir / "Audio" / "tutorial.mp3");
        platform::audio::Audio::get().open(true);
        writePrologue(R"([[1,"p",0,"はじめ"],[2,"p",0,"つぎのページ"],[3,"p",0,"おわり"]])");
        // The third value is 15 in two rows, once as a string and once as a number, with a row of
        // 14 between them, so the data covers both spellings and rows that are not adjacent.
        writeEpilogue(R"([[1,"e",13,"十三"],[2,"e","15","十五のはじめ"],[3,"e",14,"十四"],[4,"e",15,"十五のつぎ"]])");
    }

    void writePrologue(const std::string& json) { writeJson("prologue.json", json); }
    void writeEpilogue(const std::string& json) { writeJson("epilogue.json", json); }
    void writeJson(const std::string& name, const std::string& json) {
        std::filesystem::create_directories(resourceDir / "Json");
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before the models are reset.
        std::ofstream(resourceDir / "Json" / name) << json;
        kumori::resetPrologueModel();
        kumori::resetEpilogueModel();
    }

    // What a sentence spells, in character order.
    static std::string spelled(const kumori::sentence::Sentence& s) {
        std::string out;
        for (const auto& c : s.characters()) out += c->text();
        return out;
    }
    static bool fullyShown(const kumori::sentence::Sentence& s) {
        // One character below full opacity is enough for false; a sentence without characters
        // counts as shown.
        for (const auto& c : s.characters())
            if (c->alpha < 1) return false;
        return true;
    }
    // Paths of the sounds played so far.
    static std::vector<std::string> played() {
        std::vector<std::string> out;
        for (const auto& r : platform::audio::Audio::get().history()) out.push_back(r.path);
        return out;
    }
    // The next button's centre on screen.
    static void tapNext() { platform::Stage::get().tap(320, 1136 - 100); }
    // At y 200 the tap lies far above the next button, whose centre is at 1136 - 100 = 1036.
    static void tapBackground() { platform::Stage::get().tap(320, 200); }
};
