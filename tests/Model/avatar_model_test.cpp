/*
 * Runs the avatar model against files written for the test. The fixture puts a catalogue of 18
 * looks and 48 comment lines in the resource folder and registers a recorder. A test then calls
 * init, which takes either the saved avatar_data.txt or that catalogue, changes looks with update,
 * and compares the live list, the saved file and the recorded events. A look with id n sits at
 * index n - 1. The last test stands apart and checks how ids are read from look and story entries.
 */
#include "Model/avatar_model.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Model/story_model.hpp"
#include "platform/files.hpp"
#include "support/deep_json.hpp"
#include "support/platform_fixture.hpp"

using kumori::Event;
using nlohmann::json;

namespace {

class AvatarModelTest : public PlatformTest {
protected:
    std::vector<Event> events;
    kumori::Listener recorder = kumori::makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        PlatformTest::SetUp();
        json looks = json::array();
        for (int i = 1; i <= 18; ++i)
            looks.push_back({{"id", i}, {"name", "姿" + std::to_string(i)}, {"detail", "説明" + std::to_string(i)}});
        json comments = json::array();
        for (int i = 1; i <= 48; ++i) comments.push_back("ひとこと" + std::to_string(i));
        // Has to be on disk before a test calls init or builtin, because the expected names and
        // the count of 18 come from it.
        writeFile(resourceDir / "Json" / "avatar_catalogue.json", json{{"looks", looks}, {"comment", comments}}.dump());
        kumori::avatar_model().addEventListener(recorder);
    }
    void writeFile(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Gives nullopt when readFile yields no text, so a test that may meet a missing file checks
    // the result before looking inside.
    std::optional<json> saved() {
        auto text = platform::readFile((documentsDir / "avatar_data.txt").string());
        return text ? platform::parseJson(*text) : std::nullopt;
    }
    // The model answers through an event, not a return value. Clearing first puts the answer at
    // index 0, but also drops whatever the test had recorded before; at() throws if no event came.
    int unlockNum() {
        events.clear();
        kumori::avatar_model().getUnlockNum();
        return events.at(0)["count"];
    }
    void unlockFinals(std::initializer_list<int> ids) {
        for (int id : ids) kumori::avatar_model().update(id);
    }
};

TEST_F(AvatarModelTest, FirstStartWritesTheBuiltInCatalogue) {
    auto& m = kumori::avatar_model();
    EXPECT_EQ(m.init(), 0);
    EXPECT_EQ(m.dataNum, 18);
    auto file = saved();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 18u);
    EXPECT_EQ((*file)[0]["unlock"], 1);
    EXPECT_EQ((*file)[17]["unlock"], 0);
    EXPECT_EQ((*file)[12]["name"], "姿13");
    EXPECT_EQ(unlockNum(), 1);
    EXPECT_EQ(m.comment().size(), 48u);
}

TEST_F(AvatarModelTest, UnlocksSurviveAReload) {
    auto& m = kumori::avatar_model();
    m.init();
    m.update(5);
    m.update("5");  // already unlocked: stays 1, file rewritten
    EXPECT_EQ((*saved())[4]["unlock"], 1);
    // Drops the model that holds the unlock in memory, so the next init can only learn it from the
    // file. The recorder has to be registered again on the new model.
    kumori::resetAvatarModel();
    kumori::avatar_model().addEventListener(recorder);
    EXPECT_EQ(kumori::avatar_model().init(), 0);
    EXPECT_EQ(kumori::avatar_model().data[4]["unlock"], 1);
    EXPECT_EQ(unlockNum(), 2);
}

TEST_F(AvatarModelTest, SavedTextsWinOverTheBuiltInOnes) {
    json list = kumori::avatar_model().builtin();
    list[2]["name"] = "別の名前";
    writeFile(documentsDir / "avatar_data.txt", list.dump());
    kumori::avatar_model().init();
    EXPECT_EQ(kumori::avatar_model().get(3)["name"], "別の名前");
}

TEST_F(AvatarModelTest, BrokenSavedFileKeepsTheLiveList) {
    auto& m = kumori::avatar_model();
    m.init();
    m.update(7);
    // One text does not parse and the other parses to an object instead of a list. Both must give
    // -1 without touching the list in memory or the file.
    for (const std::string bad : {"{broken", "{\"id\":1}"}) {
        SCOPED_TRACE(bad);
        writeFile(documentsDir / "avatar_data.txt", bad);
        EXPECT_EQ(m.init(), -1);
        EXPECT_EQ(m.data[6]["unlock"], 1);
        EXPECT_EQ(*platform::readFile((documentsDir / "avatar_data.txt").string()), bad);
    }
}

// A saved list whose entries are not looks: unlocking one of them changes
// nothing and throws nothing; the real entries still unlock.
TEST_F(AvatarModelTest, UpdateOnASavedEntryThatIsNotALookChangesNothing) {
    const std::string odd = R"([1,"x",null,[4],{"id":5,"unlock":0}])";
    writeFile(documentsDir / "avatar_data.txt", odd);
    auto& m = kumori::avatar_model();
    ASSERT_EQ(m.init(), 0);
    // Positions 1 to 4 hold a number, a text, a null and a list, so there is no unlock field to
    // set.
    for (int id : {1, 2, 3, 4}) {
        SCOPED_TRACE(id);
        EXPECT_NO_THROW(m.update(id));
    }
    m.update(5);
    EXPECT_EQ(m.data[4]["unlock"], 1);
    EXPECT_EQ((*saved())[0], 1);
    EXPECT_EQ((*saved())[4]["unlock"], 1);
}

// A broken file at the first start of a run: the file is left alone, but the
// looks are there, and the next unlock writes a good file again.
TEST_F(AvatarModelTest, BrokenSavedFileAtTheFirstInitStillKeepsLaterUnlocks) {
    for (const std::string& bad : {std::string(), std::string("{broken"), std::string("null"),
                                   std::string("{\"id\":1}"), deep_json::arrays(deep_json::kHostile)}) {
        SCOPED_TRACE(bad.substr(0, 20));
        // Without the reset, later rounds would still have the list of the first, and a failed
        // init with nothing loaded yet would not be tested.
        kumori::resetAvatarModel();
        writeFile(documentsDir / "avatar_data.txt", bad);
        auto& m = kumori::avatar_model();
        m.addEventListener(recorder);
        EXPECT_EQ(m.init(), -1);
        EXPECT_EQ(*platform::readFile((documentsDir / "avatar_data.txt").string()), bad);
        EXPECT_EQ(unlockNum(), 1);
        m.update(2);
        auto file = saved();
        ASSERT_TRUE(file && file->is_array());
        ASSERT_EQ(file->size(), 18u);
        EXPECT_EQ((*file)[1]["unlock"], 1);
    }
}

TEST_F(AvatarModelTest, GetDispatchesTheEntry) {
    auto& m = kumori::avatar_model();
    m.init();
    events.clear();
    EXPECT_EQ(m.get("13")["id"], 13);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "avatar_model-get-finish");
    EXPECT_EQ(events[0]["data"]["detail"], "説明13");
    // EXPECT_DEATH runs the call in a child process, so the abort does not end the test run.
    EXPECT_DEATH(m.get(), "Fatal error : not found id");
    EXPECT_DEATH(m.update(), "Fatal error : not found id");
}

TEST_F(AvatarModelTest, EvolvePrefersLockedFinalLooks) {
    auto& m = kumori::avatar_model();
    m.init();
    // All six locked: each comes up about equally often, and nothing is unlocked.
    std::map<int, int> counts;
    // Six equally likely looks give 6000 / 6 = 1000 draws each with a standard deviation of about
    // 29, so the margin of 120 is roughly four deviations.
    const int draws = 6000;
    for (int i = 0; i < draws; ++i) counts[m.evolve()["id"]]++;
    ASSERT_EQ(counts.size(), 6u);
    for (auto [id, n] : counts) {
        EXPECT_GE(id, 13);
        EXPECT_LE(id, 18);
        EXPECT_NEAR(n, draws / 6, 120) << id;
    }
    EXPECT_EQ(unlockNum(), 1);

    // Only 16 locked: always 16, without a get event.
    unlockFinals({13, 14, 15, 17, 18});
    events.clear();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(m.evolve()["id"], 16);
    EXPECT_TRUE(events.empty());

    // Two locked: only those two.
    m.data[14]["unlock"] = 0;  // 15 locked again in memory
    for (int i = 0; i < 50; ++i) {
        int id = m.evolve()["id"];
        EXPECT_TRUE(id == 15 || id == 16) << id;
    }
}

TEST_F(AvatarModelTest, EvolveWithEveryFinalLookUnlockedDrawsAnyOfThem) {
    auto& m = kumori::avatar_model();
    m.init();
    unlockFinals({13, 14, 15, 16, 17, 18});
    std::map<int, int> counts;
    for (int i = 0; i < 600; ++i) {
        // Cleared for each draw so that the single event can be matched with the look just
        // returned. With no locked final look left, evolve does send the get event.
        events.clear();
        json look = m.evolve();
        counts[look["id"]]++;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["name"], "avatar_model-get-finish");
        EXPECT_EQ(events[0]["data"], look);
    }
    EXPECT_EQ(counts.size(), 6u);
    // Six distinct integer keys with 13 lowest and 18 highest can only be 13 to 18.
    EXPECT_EQ(counts.begin()->first, 13);
    EXPECT_EQ(counts.rbegin()->first, 18);
}

}  // namespace

// A saved id far beyond any int is bounded, not an overflowing cast (which
// gave INT_MIN, or undefined behaviour).
TEST(EntryIdTest, IdsBeyondAnyIntAreBounded) {
    struct Case {
        json id;
        int expected;
    };
    // The fraction is dropped (12.9 gives 12), and numeric text is read as a number before it is
    // bounded. 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits, so INT_MAX shows that it
    // is bounded and not wrapped. Null, other text and a list give 0.
    const Case cases[] = {
        {5, 5},
        {"7", 7},
        {12.9, 12},
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {"1e12", INT_MAX},
        {4294967297.0, INT_MAX},
        {nullptr, 0},
        {"x", 0},
        {json::array(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.dump());
        const json entry{{"id", c.id}};
        EXPECT_EQ(kumori::look_entry::id(entry), c.expected);
        EXPECT_EQ(kumori::story_entry::id(entry), c.expected);
    }
}
