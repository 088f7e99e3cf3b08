#include "Controller/screen.hpp"

#include <memory>

#include "Controller/experience.hpp"
#include "Controller/playerInfo.hpp"
#include "Controller/sound.hpp"
#include "Controller/strength.hpp"
#include "Model/story_model.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/number.hpp"
#include "platform/files.hpp"
#include "platform/scene.hpp"

namespace kumori {

namespace {

std::unique_ptr<Screen>& instance() {
    static std::unique_ptr<Screen> s;
    return s;
}

// Rows of a shipped story file: arrays of at least four elements.
nlohmann::json storyRows(const char* file) {
    auto text = readText(globals().JsonDir + file, BaseDir::Resource);
    auto rows = text ? platform::parseJson(*text) : std::nullopt;
    return rows && rows->is_array() ? *rows : nlohmann::json::array();
}

std::string pageText(const nlohmann::json& row) {
    if (!row.is_array() || row.size() < 4 || !row[3].is_string()) return "";
    return row[3].get<std::string>();
}

class ScreenScene : public platform::Scene {
public:
    void show(const platform::SceneEvent& e) override {
        if (e.phase == platform::SceneEvent::Phase::Will) screen().enter(view.get());
    }
    void hide(const platform::SceneEvent& e) override {
        if (e.phase == platform::SceneEvent::Phase::Will) screen().leave();
    }
};

}  // namespace

std::string firstProloguePage() {
    for (const auto& row : storyRows("prologue.json")) return pageText(row);
    return "";
}

std::string firstEpiloguePage(double look) {
    for (const auto& row : storyRows("epilogue.json"))
        if (row.is_array() && row.size() >= 4 && toNumber(row[2]) == look) return pageText(row);
    return "";
}

Screen::Route Screen::route() {
    if (playerInfo().number("prologue", 0) == 0) return Route::Prologue;
    if (playerInfo().number("epilogue", 0) == 1) return Route::Epilogue;
    return Route::Play;
}

const char* Screen::routeName(Route r) {
    switch (r) {
        case Route::Prologue: return "prologue";
        case Route::Epilogue: return "epilogue";
        case Route::Play: return "play";
    }
    return "";
}

Screen::Screen() { listener = makeListener([this](const Event& e) { onEvent(e); }); }

void Screen::enter(platform::Group* sceneView) {
    view = sceneView;
    playerInfo().addEventListener(listener);
    story_model().init();
    playerInfo().reload();
}

void Screen::leave() {
    playerInfo().removeEventListener(listener);
    if (page) page->removeSelf();
    page.reset();
    shownRoute.clear();
    view = nullptr;
}

void Screen::onEvent(const Event& e) {
    auto name = e.is_object() ? e.find("name") : e.end();
    if (name != e.end() && *name == "playerInfo-reload") decide();
}

void Screen::decide() {
    const Route r = route();
    if (r == Route::Play) {
        strength().init();
        experience().init();
        auto& scenes = platform::Scenes::get();
        if (scenes.isRegistered(kPlay)) {
            scenes.removeHidden();
            scenes.gotoScene(kPlay);
            return;
        }
    } else {
        sound().loopPlay("tutorial");
    }
    showPage(r);
}

void Screen::showPage(Route r) {
    if (shownRoute == routeName(r) && page) return;
    if (page) page->removeSelf();
    shownRoute = routeName(r);
    const Globals& g = globals();
    page = platform::newGroup(view);
    page->name = std::string("screen_") + shownRoute;

    std::string background = "story/bg.jpg";
    std::string text;
    std::string caption;
    if (r == Route::Prologue) {
        text = firstProloguePage();
        caption = "プロローグへ";
    } else if (r == Route::Epilogue) {
        auto look = playerInfo().optNumber("cached_level");
        const double l = look ? *look : 13;
        background = "story/epilogue/" + number::numberText(l) + ".jpg";
        text = firstEpiloguePage(l);
        caption = "エピローグへ";
    } else {
        text = "カノジョとの会話がはじまります";
        caption = "プレイ画面へ";
    }
    auto bg = platform::newRect(page.get(), g.W / 2, g.H / 2, g.W, g.H);
    bg->fill = {236, 238, 244, 255};
    display::newImage(page.get(), g.ImgDir + background, 0, 0);

    platform::TextOptions body;
    body.text = text.empty() ? "sample" : text;
    body.x = 80 + (g.W - 200) / 2;
    body.y = g.H / 2;
    body.width = g.W - 200;
    body.font = "bold";
    body.fontSize = 28;
    auto t = platform::newText(page.get(), body);
    t->fill = {50, 50, 50, 255};

    platform::TextOptions note;
    note.text = caption;
    note.x = g.W / 2;
    note.y = g.H - 70;
    note.fontSize = 26;
    note.align = platform::TextAlign::Center;
    auto n = platform::newText(page.get(), note);
    n->fill = {120, 130, 150, 255};
}

Screen& screen() {
    auto& s = instance();
    if (!s) s = std::make_unique<Screen>();
    return *s;
}

void resetScreen() {
    auto& s = instance();
    if (s) {
        playerInfo().removeEventListener(s->listener);
        if (s->page) s->page->removeSelf();
    }
    s.reset();
}

void registerScreenScene() {
    platform::Scenes::get().registerScene(Screen::kScene, [] { return std::make_unique<ScreenScene>(); });
}

}  // namespace kumori
