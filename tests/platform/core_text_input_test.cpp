// Text fields: what typing, erasing and a browser's whole value do to the
// focused field, in characters of UTF-8 text.
#include "platform/text_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::TextFieldSettings;
using platform::TextInput;

namespace {

// TextInput is one instance for the whole process, so it is reset on both sides of each test. The
// listener is cleared as well, because a test may install one that refers to its own local
// variables.
class TextInputTest : public ::testing::Test {
protected:
    void SetUp() override { TextInput::get().reset(); }
    void TearDown() override {
        TextInput::get().reset();
        TextInput::get().onFieldsChanged = nullptr;
    }
    std::vector<std::string> changes;
    // The limit counts characters, not bytes. The listener records into this fixture, so the field
    // must be gone before the fixture is; the reset in TearDown sees to that.
    platform::TextFieldId field(std::size_t maxChars = 8, std::string value = "") {
        TextFieldSettings s;
        s.maxChars = maxChars;
        s.value = std::move(value);
        s.onChange = [this](const std::string& v) { changes.push_back(v); };
        return TextInput::get().add(std::move(s));
    }
    // Dereferences the lookup unchecked: use it only with the id of a field that is still present.
    static std::string value(platform::TextFieldId id) { return TextInput::get().field(id)->value; }
};

// In "aé引🙂x" the first three characters take 1 + 2 + 3 bytes, hence a cut at 6. The literal with
// the stray lead byte is split in two because a, b and c are hex digits and would otherwise be
// read as part of the escape.
TEST_F(TextInputTest, CharactersAreCountedInUtf8) {
    const struct {
        const char* text;
        std::size_t length;
        std::size_t cut3;  // bytes left by clip(text, 3)
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"abcd", 4, 3},
        {"引き継ぎ", 4, 9},
        {"aé引🙂x", 5, 6},
        {"\xE5\xBC", 2, 2},   // a character cut short: its bytes count one by one
        {"\xFF\xFEz", 3, 3},  // bytes that start no character
        {"\xE5"
         "abc",
         4, 3},  // a lead byte followed by plain letters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextInput::length(c.text), c.length) << c.text;
        EXPECT_EQ(TextInput::clip(c.text, 3).size(), c.cut3) << c.text;
    }
}

TEST_F(TextInputTest, OnlyTheFocusedFieldTakesTheKeys) {
    const auto a = field(), b = field();
    EXPECT_FALSE(TextInput::get().type("x")) << "no field has the focus";
    EXPECT_FALSE(TextInput::get().erase());
    EXPECT_FALSE(TextInput::get().submit());
    ASSERT_TRUE(TextInput::get().focus(b));
    EXPECT_TRUE(TextInput::get().type("id"));
    EXPECT_EQ(value(a), "");
    EXPECT_EQ(value(b), "id");
    // A failed focus leaves the earlier one in place, so b still has the keyboard.
    EXPECT_FALSE(TextInput::get().focus(12345)) << "an id that is not shown";
    EXPECT_EQ(TextInput::get().focused(), b);
    TextInput::get().remove(b);
    EXPECT_EQ(TextInput::get().focused(), 0u) << "a field taken off the screen loses the keyboard";
    EXPECT_FALSE(TextInput::get().type("x"));
}

TEST_F(TextInputTest, TypingErasingAndWholeValuesKeepToTheField) {
    // All steps act on this one field of five characters, each starting from the value the last
    // one left, so their order matters. With "ab引き" holding four, typing "継ぎX" has room for 継
    // alone.
    const auto id = field(5);
    TextInput::get().focus(id);
    struct Step {
        const char* what;
        std::function<bool()> act;
        const char* value;
    };
    const Step steps[] = {
        {"type", [] { return TextInput::get().type("ab"); }, "ab"},
        {"Japanese", [] { return TextInput::get().type("引き"); }, "ab引き"},
        {"past the limit: cut at a character", [] { return TextInput::get().type("継ぎX"); }, "ab引き継"},
        {"erase takes a whole character", [] { return TextInput::get().erase(); }, "ab引き"},
        {"line breaks and controls are dropped",
         [] {
             // The literal is split so that "c" is not swallowed by the hex escape before it.
             return TextInput::get().type(
                 "\n\t\x7f"
                 "c");
         },
         "ab引きc"},
        {"a whole value", [&] { return TextInput::get().setValue(id, "pass word!"); }, "pass "},
        {"erase to nothing",
         [] {
             // Five erases for the five characters of "pass ", trailing space included. The chain
             // stops at the first false, so each must succeed for the field to end empty.
             return TextInput::get().erase() && TextInput::get().erase() && TextInput::get().erase() &&
                    TextInput::get().erase() && TextInput::get().erase();
         },
         ""},
        {"erase on nothing", [] { return TextInput::get().erase(); }, ""},
    };
    for (const Step& s : steps) {
        // Erasing an empty field also returns true: the result tells that a focused field took the
        // key, not that its value changed.
        EXPECT_TRUE(s.act()) << s.what;
        EXPECT_EQ(value(id), s.value) << s.what;
    }
    // Each change was told once, with the value after it; an erase on nothing changes nothing.
    EXPECT_EQ(changes, (std::vector<std::string>{"ab", "ab引き", "ab引き継", "ab引き", "ab引きc", "pass ", "pass",
                                                 "pas", "pa", "p", ""}));
}

TEST_F(TextInputTest, AFieldRemovedByItsOwnListenerIsSafe) {
    TextFieldSettings s;
    platform::TextFieldId id = 0;
    // The id is captured by reference because add() returns it after the listener has been handed
    // over; it is set before any typing can call the listener.
    s.onChange = [&](const std::string&) { TextInput::get().remove(id); };
    bool submitted = false;
    s.onSubmit = [&] { submitted = true; };
    id = TextInput::get().add(std::move(s));
    TextInput::get().focus(id);
    // The key was taken, so type() returns true even though the field no longer exists when it
    // returns. The focus goes with the field, and submit() then finds nothing to act on.
    EXPECT_TRUE(TextInput::get().type("x"));
    EXPECT_FALSE(TextInput::get().field(id));
    EXPECT_FALSE(TextInput::get().submit());
    EXPECT_FALSE(submitted);
}

// Adding, focusing, typing, moving, blurring and removing are each told once, six in all.
// Repeating a focus, blur or remove that has already taken effect adds nothing to the count.
TEST_F(TextInputTest, TheBackendHearsOfEveryChange) {
    int told = 0;
    TextInput::get().onFieldsChanged = [&] { ++told; };
    const auto id = field();
    EXPECT_EQ(told, 1);
    TextInput::get().focus(id);
    TextInput::get().focus(id);  // already focused: nothing new
    EXPECT_EQ(told, 2);
    TextInput::get().type("a");
    EXPECT_EQ(told, 3);
    TextInput::get().move(id, {0, 0, 10, 10});
    EXPECT_EQ(told, 4);
    TextInput::get().blur();
    TextInput::get().blur();
    EXPECT_EQ(told, 5);
    TextInput::get().remove(id);
    TextInput::get().remove(id);
    EXPECT_EQ(told, 6);
}

}  // namespace
