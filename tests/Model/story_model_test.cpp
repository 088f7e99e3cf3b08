/*
 * Exercises the story list from loading to drawing pairs. A test ships a list to the resource
 * folder, and init takes story.txt from the documents folder if it holds a usable list, or else
 * copies the shipped one there. update marks an entry and saves, get looks up by a position that
 * starts at 1, and loadAction sends two different entries as one event. The model listens to
 * itself during loadAction, so the listener table is checked as well as the recorded events.
 */
#include "Model/story_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/deep_json.hpp"
#include "support/platform_fixture.hpp"

using kumori::Event;
using nlohmann::json;

namespace {

json entries(int n) {
    json list = json::array();
    // The extra key shows whether a save keeps fields besides the story's own; i * 10 ties it to
    // its entry, for example 50 for entry 5.
    for (int i = 1; i <= n; ++i)
        list.push_back({{"id", i},
                        {"action", "返事" + std::to_string(i)},
                        {"response", "反論" + std::to_string(i)},
                        {"res_title", "題" + std::to_string(i)},
                        {"is_check", 0},
                        {"extra", i * 10}});
    return list;
}

class StoryModelTest : public PlatformTest {
protected:
    std::vector<Event> events;
    kumori::Listener recorder = kumori::makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        PlatformTest::SetUp();
        kumori::story_model().addEventListener(recorder);
    }
    void writeFile(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Takes effect only at an init that finds no usable saved copy.
    void shipList(const json& list) { writeFile(resourceDir / "Json" / "story.json", list.dump()); }
    std::optional<json> savedList() {
        auto text = platform::readFile((documentsDir / "story.txt").string());
        if (!text) return std::nullopt;
        return platform::parseJson(*text);
    }
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e["name"] == name) out.push_back(e);
        return out;
    }
};

TEST_F(StoryModelTest, FirstStartCopiesTheShippedList) {
    shipList(entries(6));
    auto& m = kumori::story_model();
    // The count is 10 until a list is loaded.
    EXPECT_EQ(m.dataNum, 10);
    m.init();
    EXPECT_EQ(m.dataNum, 6);
    ASSERT_TRUE(savedList());
    EXPECT_EQ(*savedList(), entries(6));
    auto reloads = named("story_model-reload");
    ASSERT_EQ(reloads.size(), 1u);
    EXPECT_EQ(reloads[0]["data"], entries(6));
}

TEST_F(StoryModelTest, SavedCopyWinsOverTheResource) {
    shipList(entries(6));
    json saved = entries(3);
    // Three saved entries against six shipped ones tell the sources apart, and the text "1" must
    // survive loading as text.
    saved[1]["is_check"] = "1";
    writeFile(documentsDir / "story.txt", saved.dump());
    kumori::story_model().init();
    EXPECT_EQ(kumori::story_model().dataNum, 3);
    EXPECT_EQ(kumori::story_model().data, saved);
}

TEST_F(StoryModelTest, UnusableSavedCopyIsReplacedFromTheResource) {
    // Not JSON, not a list, an empty list (which would leave no replies to offer),
    // or a list nested beyond any story.
    for (const std::string& bad : {std::string("{not json"), std::string("{\"id\":1}"), std::string("[]"),
                                   deep_json::arrays(deep_json::kHostile)}) {
        SCOPED_TRACE(bad.substr(0, 20));
        shipList(entries(4));
        writeFile(documentsDir / "story.txt", bad);
        // A new model each round, so the four entries must come from this round's init. The bad
        // file is overwritten here, whereas the avatar model's init leaves its broken file as it
        // is.
        kumori::resetStoryModel();
        kumori::story_model().init();
        EXPECT_EQ(kumori::story_model().dataNum, 4);
        EXPECT_EQ(savedList(), entries(4));
    }
}

TEST_F(StoryModelTest, UpdateMarksTheComebackOnceAndSaves) {
    shipList(entries(6));
    auto& m = kumori::story_model();
    m.init();
    m.update(5);
    EXPECT_EQ(m.data[4]["is_check"], 1);
    EXPECT_EQ((*savedList())[4]["is_check"], 1);
    EXPECT_EQ((*savedList())[4]["extra"], 50);  // other keys are kept
    // Marking twice sets the same flag, so the count reported below stays 1.
    m.update("5");
    m.getCheckNum();
    auto counts = named("story_model-getCheckNum-finish");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]["data"], 1);
    m.update(99);  // no such entry: nothing changes
    EXPECT_EQ(savedList()->size(), 6u);
}

// A saved copy whose entries are not story entries: marking one of them
// changes nothing and throws nothing; a real entry is still marked.
TEST_F(StoryModelTest, UpdateOnASavedEntryThatIsNotAStoryEntryChangesNothing) {
    shipList(entries(4));
    writeFile(documentsDir / "story.txt", R"([1,"x",null,{"id":4,"action":"a","is_check":0}])");
    auto& m = kumori::story_model();
    m.init();
    for (int id : {1, 2, 3}) {
        SCOPED_TRACE(id);
        EXPECT_NO_THROW(m.update(id));
    }
    m.update(4);
    EXPECT_EQ(m.data[3]["is_check"], 1);
    // The first entry is still the number 1, so the odd saved list was kept and not replaced by
    // the four shipped entries.
    EXPECT_EQ((*savedList())[0], 1);
    EXPECT_EQ((*savedList())[3]["is_check"], 1);
}

TEST_F(StoryModelTest, CheckNumReadsNumbersAndNumericText) {
    json list = entries(5);
    list[0]["is_check"] = 1;
    list[1]["is_check"] = "1";
    list[2]["is_check"] = "yes";
    list[3]["is_check"] = 2;
    shipList(list);
    kumori::story_model().init();
    kumori::story_model().getCheckNum();
    // The entries with 1 and "1" count; "yes", 2 and 0 do not.
    EXPECT_EQ(named("story_model-getCheckNum-finish").at(0)["data"], 2);
}

TEST_F(StoryModelTest, GetByPosition) {
    shipList(entries(6));
    auto& m = kumori::story_model();
    m.init();
    // Drops the reload event from init, leaving one event for each get.
    events.clear();
    EXPECT_EQ(m.get(3)["action"], "返事3");
    EXPECT_EQ(m.get("2")["id"], 2);
    // Position 7 of 6 gives null, yet an event with the id still goes out, without a data key.
    EXPECT_TRUE(m.get(7).is_null());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["name"], "story_model-get-finish");
    EXPECT_EQ(events[2]["id"], 7);
    EXPECT_FALSE(events[2].contains("data"));
}

TEST_F(StoryModelTest, MissingIdIsAProgrammingError) {
    shipList(entries(2));
    kumori::story_model().init();
    EXPECT_DEATH(kumori::story_model().get(), "Fatal error : not found id");
    EXPECT_DEATH(kumori::story_model().update(), "Fatal error : not found id");
}

TEST_F(StoryModelTest, LoadActionNeverDeliversOneEntryTwice) {
    // Two entries are the tightest case: once one is drawn, a single partner is left.
    for (int n : {2, 3, 10}) {
        SCOPED_TRACE(n);
        shipList(entries(n));
        // The saved copy of the round before would win over the newly shipped list, and the model
        // would not hold n entries.
        std::filesystem::remove(documentsDir / "story.txt");
        kumori::resetStoryModel();
        auto& m = kumori::story_model();
        m.addEventListener(recorder);
        m.init();
        std::set<int> seen;
        for (int i = 0; i < 2000; ++i) {
            events.clear();
            m.loadAction();
            auto pairs = named("story_model-loadAction-finish");
            ASSERT_EQ(pairs.size(), 1u);
            int a = pairs[0]["value1"]["id"], b = pairs[0]["value2"]["id"];
            ASSERT_NE(a, b);
            seen.insert(a);
            seen.insert(b);
            // Both lookups go out as get events before the pair.
            EXPECT_EQ(named("story_model-get-finish").size(), 2u);
            // Shifts the wall clock by 0 to 6 between draws, so that the draws do not all fall on
            // one clock reading.
            platform::Clock::get().jumpWall(i % 7);
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(n));
        // The model stops listening to itself once the pair is out.
        EXPECT_EQ(m.listnersTable().size(), 1u);
    }
}

TEST_F(StoryModelTest, LoadActionWithoutAPairDeliversNothing) {
    auto& m = kumori::story_model();
    m.loadAction();  // before init
    shipList(entries(1));
    m.init();
    m.loadAction();
    EXPECT_TRUE(named("story_model-loadAction-finish").empty());
    // The one listener left is the recorder, so the two attempts that found no pair did not leave
    // the model listening to itself.
    EXPECT_EQ(m.listnersTable().size(), 1u);
}

}  // namespace
