// Popups on the charge screen against the real server, with an interstitial
// at every page: no banner is ever drawn over an open popup, and each popup
// closes by its own button.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "scenario.hpp"

namespace {

using nlohmann::json;

constexpr const char* kTapCharge = "tap 219 1080";
constexpr const char* kTapAlbum = "tap 399 1080";
constexpr const char* kTapHome = "tap 80 1080";

class PopupCoverScenario : public scenario::ScenarioTest {
protected:
    void editServerConfig(json& config) override {
        config["profile"]["page_interval"] = 1;
        config["profile"]["res_interval"] = 1;
    }
    void SetUp() override {
        scenario::ScenarioTest::SetUp();
        json r{{"prologue", 1}, {"tutorial", 2}, {"strength", 100}, {"storyPhase", 2}, {"level", 2}, {"review", 0}};
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/playerInfo.txt") << r.dump();
    }
};

// The visible popups of a dump: the review prompt and the house interstitial.
void openPopups(const json& node, std::set<std::string>& out) {
    if (!node.is_object()) return;
    if (!node.value("visible", true) || node.value("alpha", 1.0) <= 0) return;
    const std::string name = node.value("name", "");
    if (node.value("type", "") == "group" && (name == "review" || name == "tavikInterstitial")) out.insert(name);
    if (auto it = node.find("children"); it != node.end() && it->is_array())
        for (const auto& c : *it) openPopups(c, out);
}

TEST_F(PopupCoverScenario, NoBannerComesBackOverAnOpenPopupAndEachClosesByItsButton) {
    // Home from the album asks for an interstitial; the charge screen, opened
    // before it comes, puts up its review prompt.
    std::vector<std::string> steps = {"wait-net 10",    "wait 100",    "wait-net 10", "wait 1500",   "wait-net 10",
                                      kTapAlbum,        "wait 800",    "wait-net 10", kTapHome,      "wait 300",
                                      kTapCharge,       "wait-net 10", "wait 400",    "wait-net 10", "wait 1000",
                                      "tap-name close", "wait 600",    "wait-net 10", "wait 1000",   "wait-net 10",
                                      "tap-name close", "wait 600",    "wait-net 10", "wait 300",    "wait-net 10"};
    std::vector<std::string> script;
    for (const auto& s : steps) {
        script.push_back(s);
        script.push_back("dump");
        script.push_back("state");
    }
    script.push_back("quit");
    const auto r = runGame(script, {"--seed", "5"});
    ASSERT_EQ(r.exitStatus, 0) << r.stderrText;

    std::set<std::string> everOpen;
    json dump;
    json lastState;
    for (const auto& l : r.lines) {
        if (l.contains("scene")) {
            std::set<std::string> popups;
            openPopups(dump["root"], popups);
            openPopups(dump["overlay"], popups);
            everOpen.insert(popups.begin(), popups.end());
            std::vector<std::string> banners;
            for (const auto& v : l.value("webViews", json::array()))
                if (v.value("tag", "") != "interstitial") banners.push_back(v.value("tag", ""));
            if (!popups.empty()) {
                EXPECT_TRUE(banners.empty()) << "over " << *popups.begin() << ": " << banners[0];
            }
            lastState = l;
        } else if (l.contains("overlay")) {
            dump = l;
        }
    }
    EXPECT_EQ(everOpen, (std::set<std::string>{"review", "tavikInterstitial"}));
    // Both closed by their own close buttons; the banners are back.
    ASSERT_TRUE(lastState.is_object());
    EXPECT_EQ(lastState["scene"], "Controller.charge");
    std::set<std::string> tags;
    for (const auto& v : lastState["webViews"]) tags.insert(v.value("tag", ""));
    EXPECT_EQ(tags, (std::set<std::string>{"charge_header", "charge_footer"}));
    std::set<std::string> popups;
    openPopups(dump["root"], popups);
    openPopups(dump["overlay"], popups);
    EXPECT_TRUE(popups.empty());
}

}  // namespace
