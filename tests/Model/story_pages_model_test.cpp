#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "View/story_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using Pages = std::vector<std::string>;

namespace {

using StoryPagesModelTest = StoryTest;

TEST_F(StoryPagesModelTest, ProloguePagesAreTheFourthElementOfEveryRow) {
    struct Case {
        const char* file;
        Pages pages;
    };
    // The text is element 3 of a row. A missing text, the number 7 or a row that is a plain string
    // each give an empty page, so later pages keep their position. A file that is no list, or is
    // cut short, gives no pages.
    const Case cases[] = {
        {R"([[1,"p",0,"一\n行目"],[2,"p",0,"二"],[3,"p",0,"三",  "extra"]])", {"一\n行目", "二", "三"}},
        // A row without a text is still a page: the view shows "sample" for it.
        {R"([[1,"p",0,"一"],[2,"p",0],[3,"p",0,7],"row",[4,"p",0,"四"]])", {"一", "", "", "", "四"}},
        {R"([])", {}},
        {R"({"rows": []})", {}},
        {R"([[1,"p",0,"broken")", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writePrologue(c.file);
        EXPECT_EQ(prologue_model().data, c.pages);
    }
}

TEST_F(StoryPagesModelTest, PrologueFileIsReadOnce) {
    EXPECT_EQ(prologue_model().data, (Pages{"はじめ", "つぎのページ", "おわり"}));
    // Written behind the model's back after its first read; the three old pages must remain.
    std::ofstream(resourceDir / "Json" / "prologue.json") << R"([[1,"p",0,"ちがう"]])";
    EXPECT_EQ(prologue_model().data.size(), 3u);
}

TEST_F(StoryPagesModelTest, MissingPrologueGivesNoPages) {
    std::filesystem::remove(resourceDir / "Json" / "prologue.json");
    // Makes the model read again, so that it meets the missing file.
    resetPrologueModel();
    EXPECT_TRUE(prologue_model().data.empty());
}

TEST_F(StoryPagesModelTest, EpiloguePagesOfOneLookInFileOrder) {
    writeEpilogue(R"([[1,"e",13,"十三"],[2,"e","15","十五の一"],[3,"e",14,"十四"],[4,"e",15.0,"十五の二"],
                     [5,"e",15],[6,"e",15,"十五の三"],[7,"e",16,null],[8,"e"," 16 ","十六"]])");
    struct Case {
        json look;
        Pages pages;
    };
    const Case cases[] = {
        {15, {"十五の一", "十五の二", "十五の三"}},  // a short row has no look and is no page
        {"15", {"十五の一", "十五の二", "十五の三"}},
        {14, {"十四"}},
        {16, {"", "十六"}},
        {18, {}},
        {nullptr, {"十三"}},
        {"ねこ", {"十三"}},
        {true, {"十三"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look.dump());
        epilogue_model().new_(c.look);
        EXPECT_EQ(epilogue_model().data, c.pages);
    }
}

TEST_F(StoryPagesModelTest, EpilogueFileIsReadOnceAndNewReplacesThePages) {
    epilogue_model().new_(15);
    std::ofstream(resourceDir / "Json" / "epilogue.json") << R"([[1,"e",15,"ちがう"]])";
    // Looks are filtered from the rows already read, and the pages of look 15 are replaced, not
    // added to.
    epilogue_model().new_(13);
    EXPECT_EQ(epilogue_model().data, (Pages{"十三"}));
}

}  // namespace
