// The multipart reader on its own: what it reads out of a body, and what it refuses.
#include "multipart_reader.hpp"

#include <gtest/gtest.h>

namespace kumori::server {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The boundary is 45 characters, stored without the two dashes that precede it in a body, so each
// test adds "--" itself. B.substr(0, 20) below relies on it being longer than 20.
const std::string B = "MPFD-0123456789abcdef0123456789abcdef01234567";
// Built from B, which must stay defined above it: within one source file such constants are
// initialised in the order they are written.
const std::string kType = "multipart/form-data; boundary=" + B;

// The value is left without a closing line break, because the CR LF before the next boundary line
// belongs to that boundary and not to the value. Callers add it, which lets a case place or omit
// it exactly. The name goes in unescaped, so a case with a quote in its name writes its header by
// hand.
std::string part(const std::string& name, const std::string& value) {
    return "--" + B + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

// Checks that the reader gives back exactly the names and values put in, whatever surrounds the
// parts: preamble, epilogue, padding, other headers.
TEST(MultipartReader, ReadsTheFieldsOfEveryLayout) {
    struct Case {
        const char* what;
        std::string body;
        Fields fields;
    };
    // In the line break case the body holds "x", CR LF, CR LF, boundary: just the last CR LF is
    // taken off, so the value stays "x" with one line break. The NUL case passes the length 11,
    // which is three characters of three bytes, the NUL and the "x"; without a length the string
    // would end at the NUL.
    const std::vector<Case> cases = {
        {"the app's empty form", "\r\n\r\n\r\n--" + B + "--\r\n", {}},
        {"an empty form without a preamble", "--" + B + "--\r\n", {}},
        {"an empty form without a final line break", "\r\n\r\n\r\n--" + B + "--", {}},
        {"one field, no CR LF after the last value",
         "\r\n\r\n" + part("a", "1") + "\r\n--" + B + "--\r\n",
         {{"a", "1"}}},
        {"two fields",
         "\r\n\r\n" + part("a", "1") + "\r\n" + part("b", "Android") + "\r\n--" + B + "--\r\n",
         {{"a", "1"}, {"b", "Android"}}},
        {"empty values",
         "\r\n\r\n" + part("a", "") + "\r\n" + part("b", "") + "\r\n--" + B + "--\r\n",
         {{"a", ""}, {"b", ""}}},
        {"a value ending in a line break",
         "\r\n\r\n" + part("a", "x\r\n") + "\r\n" + part("b", "y") + "\r\n--" + B + "--\r\n",
         {{"a", "x\r\n"}, {"b", "y"}}},
        {"a value holding dashes and most of the boundary",
         "\r\n\r\n" + part("a", "--" + B.substr(0, 20) + "\r\n--x") + "\r\n--" + B + "--\r\n",
         {{"a", "--" + B.substr(0, 20) + "\r\n--x"}}},
        {"curl's layout",
         "--" + B + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\nu1\r\n--" + B + "--\r\n",
         {{"uid", "u1"}}},
        {"a file part and other headers",
         "--" + B +
             "\r\ncontent-type: text/plain\r\nCONTENT-DISPOSITION: form-data; name=token; filename=\"t.txt\"\r\n\r\n"
             "abc\r\n--" +
             B + "--\r\n",
         {{"token", "abc"}}},
        {"an escaped quote in a name",
         "--" + B + "\r\nContent-Disposition: form-data; name=\"a\\\"b\"\r\n\r\nv\r\n--" + B + "--\r\n",
         {{"a\"b", "v"}}},
        {"padding after a boundary, an epilogue after the end",
         "--" + B + " \t\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B + "--\r\nepilogue",
         {{"a", "1"}}},
        {"a repeated name keeps both, in order",
         "\r\n\r\n" + part("a", "1") + "\r\n" + part("a", "2") + "\r\n--" + B + "--\r\n",
         {{"a", "1"}, {"a", "2"}}},
        {"Japanese and NUL bytes",
         "\r\n\r\n" + part("msg", std::string("シェア\0x", 11)) + "\r\n--" + B + "--\r\n",
         {{"msg", std::string("シェア\0x", 11)}}},
    };
    for (const auto& c : cases) {
        const MultipartResult r = read_multipart(kType, c.body);
        // Expectations that do not abort, so one failing layout still lets the later ones run; the
        // label and the reader's own error tell which it was.
        EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
        // Compares a list of pairs, so the order and the repeated names count, which a map would
        // lose.
        EXPECT_EQ(r.fields, c.fields) << c.what;
    }
}

TEST(MultipartReader, RefusesMalformedBodiesWithAReason) {
    // Each body departs from a readable one in one respect, so a case that is accepted points at
    // the rule that was dropped.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"nothing", ""},
        {"no boundary line", "garbage"},
        {"another boundary", "\r\n\r\n--MPFD-other--\r\n"},
        {"never closed", "\r\n\r\n" + part("a", "1")},
        {"headers never end", "--" + B + "\r\nContent-Disposition: form-data; name=\"a\""},
        {"no headers", "--" + B + "\r\n\r\n\r\nvalue\r\n--" + B + "--\r\n"},
        {"no name", "--" + B + "\r\nContent-Disposition: form-data\r\n\r\nv\r\n--" + B + "--\r\n"},
        {"an empty name", "--" + B + "\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nv\r\n--" + B + "--\r\n"},
        {"not form-data", "--" + B + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--" + B + "--\r\n"},
        {"an open quote", "--" + B + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--" + B + "--\r\n"},
        {"a header line without a colon", "--" + B + "\r\nnonsense\r\n\r\nv\r\n--" + B + "--\r\n"},
        {"two dispositions", "--" + B +
                                 "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Disposition: "
                                 "form-data; name=\"b\"\r\n\r\nv\r\n--" +
                                 B + "--\r\n"},
        {"more on a boundary line", "--" + B + "xyz\r\n\r\n--" + B + "--\r\n"},
    };
    for (const auto& [what, body] : cases) {
        const MultipartResult r = read_multipart(kType, body);
        EXPECT_FALSE(r.ok) << what;
        // A search from the end limited to position 0 can match just at the start, so this tests
        // for the prefix; the rest of the message is free to vary.
        EXPECT_EQ(r.error.rfind("malformed multipart body: ", 0), 0u) << what << ": " << r.error;
        // A refusal hands out nothing, not even what was read before the error: the body that is
        // never closed has a whole header for "a" and still gives no field.
        EXPECT_TRUE(r.fields.empty()) << what;
    }
}

TEST(Utf8, TellsWellFormedTextFromBytes) {
    // The last case ends in a lone lead byte after a complete character, so a check that stops at
    // the first good sequence would fail it.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ascii 123", true},
        {"くもりのカノジョ", true},
        {"\xC2\xA9 \xE2\x82\xAC \xF0\x9F\x98\x8A \xF4\x8F\xBF\xBF", true},  // ©, €, 😊, U+10FFFF
        {"\x80", false},                                                    // a lone continuation
        {"\xC3", false},                                                    // cut short
        {"\xE3\x81", false},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"ok\xE3\x81\x82\xE3", false},
    };
    // Printed through PrintToString because the failing text may hold bytes that a terminal cannot
    // show.
    for (const auto& [text, ok] : cases) EXPECT_EQ(valid_utf8(text), ok) << ::testing::PrintToString(text);
}

TEST(MultipartReader, TakesTheBoundaryFromTheContentType) {
    // An empty optional means that no usable boundary was found. The type is compared without
    // regard to case, a quoted boundary may hold a space and a semicolon, and 71 characters is one
    // more than MIME allows.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {kType, B},
        {"Multipart/Form-Data;boundary=abc", "abc"},
        {"multipart/form-data; charset=utf-8; boundary=\"a b;c\"", "a b;c"},
        {"multipart/form-data; boundary=abc; other=1", "abc"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=" + std::string(71, 'a'), std::nullopt},
        {"multipart/form-data; boundary=\"abc", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [type, boundary] : cases) EXPECT_EQ(multipart_boundary(type), boundary) << type;
    // A wrong content type has a message of its own, without the prefix of a malformed body, so
    // the two refusals can be told apart.
    EXPECT_EQ(read_multipart("text/plain", "uid=u").error, "multipart form body expected");
}

}  // namespace
}  // namespace kumori::server
