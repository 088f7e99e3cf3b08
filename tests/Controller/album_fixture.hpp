#pragma once
// The album with its overlays on the headless screen with the real pictures:
// the scenes registered (play and charge as empty stand-ins), a profile, a
// small story list of our own and a fresh catalogue.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Controller/album.hpp"
#include "Controller/chara.hpp"
#include "Controller/director.hpp"
#include "support/hud_fixture.hpp"
#include "Controller/quotations.hpp"
#include "Controller/review.hpp"
#include "Model/story_model.hpp"
#include "Widget/remote_popup.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/share/share.hpp"
#include "View/album_view.hpp"
#include "View/chara_view.hpp"
#include "View/quotations_view.hpp"
#include "platform/services/analytics.hpp"
#include "platform/services/share_popup.hpp"

class AlbumTest : public HudTest {
protected:
    void SetUp() override {
        HudTest::SetUp();
        kumori::globals().urlBase = "http://127.0.0.1:9/side/velmora/";
        kumori::ads().ready = true;
        kumori::userInfoData() = {{"id", 12}, {"token", "tok"}, {"ads_type", "banner"}, {"page_interval", 3}};
        kumori::playerInfo().set("storyPhase", 3);
        writeStory(storyList());
        kumori::registerAlbumScene();
        for (const char* other : {"Controller.play", "Controller.charge"})
            platform::Scenes::get().registerScene(other, [] { return std::make_unique<platform::Scene>(); });
    }

    // Four comebacks: readable, locked, readable by a text mark without a
    // reply, readable without a title.
    static nlohmann::json storyList() {
        return nlohmann::json::array({
            {{"id", 1},
             {"action", "元気出して！"},
             {"response", "元気って、どこで売ってるの…？"},
             {"res_title", "元気の通販"},
             {"is_check", 1},
             {"is_", 1}},
            {{"id", 2},
             {"action", "今日もかわいいね"},
             {"response", "…昨日はかわいくなかったってこと？"},
             {"res_title", "昨日の点数"},
             {"is_check", 0},
             {"is_", 0}},
            {{"id", 3}, {"action", "散歩でも行かない？"}, {"res_title", "まぶしい"}, {"is_check", "1"}},
            {{"id", 4}, {"action", "好きだよ"}, {"response", "…証拠は？"}, {"is_check", 1}, {"is_", 0}},
        });
    }
    // The saved story list (the album reads it through the story model).
    void writeStory(const nlohmann::json& list) {
        std::ofstream(documentsDir / kumori::StoryModel::kFile) << list.dump();
        kumori::resetStoryModel();
        kumori::story_model().init();
    }
    // Unlocks the looks in the saved catalogue.
    void unlockLooks(const std::vector<int>& ids) {
        kumori::avatar_model().init();
        for (int id : ids) kumori::avatar_model().update(id);
    }

    void enter(const nlohmann::json& params = nullptr) {
        platform::GotoOptions o;
        o.params = params;
        platform::Scenes::get().gotoScene(kumori::Album::kScene, o);
        // The short advance lets the scene change run, so tests can look at the new screen right
        // after this call.
        advance(20);
    }
    // What the view reports a tap on, as the scene hears it.
    static void viewTap(const std::string& value, const nlohmann::json& params = nullptr) {
        // Goes in at the view's dispatcher, with no hit test on a cell, so it has an effect only
        // while the scene is listening. The params key is left out altogether when there are none.
        kumori::Event e{{"name", "album_view-tapEventListener"}, {"value", value}};
        if (!params.is_null()) e["params"] = params;
        kumori::album_view().dispatchEvent(e);
    }
    static const platform::Alert* alertNow() { return platform::Alerts::get().current(); }
    static std::string alertMessage() { return alertNow() ? alertNow()->message : "(none)"; }
    static std::vector<std::string> analyticsNames() {
        std::vector<std::string> out;
        for (const auto& e : platform::services::Analytics::get().events()) out.push_back(e.name);
        return out;
    }
    static int interstitials() {
        int n = 0;
        // The comparison adds 0 or 1 for each call.
        for (const auto& c : kumori::popupCalls()) n += c.argument == "interstitial";
        return n;
    }
    static std::string lastUrl() {
        const auto& opened = platform::UrlOpener::get().opened();
        return opened.empty() ? "" : opened.back();
    }
    // Texts below a group, depth first.
    static void textsOf(const platform::DisplayObject& o, std::vector<std::string>& out) {
        if (o.type == platform::NodeType::Text) out.push_back(static_cast<const platform::TextObject&>(o).text());
        // Children are visited in their stored order, and only nodes of type Group are descended
        // into.
        if (o.type == platform::NodeType::Group)
            for (const auto& c : static_cast<const platform::Group&>(o).children()) textsOf(*c, out);
    }
    static std::vector<std::string> textsOf(const platform::DisplayObject& o) {
        std::vector<std::string> out;
        textsOf(o, out);
        return out;
    }
};
