// Bodies written by the app's own multipart builder, read back by the server's reader.
#include "Module/network/multipart.hpp"
#include "multipart_reader.hpp"
#include "support/platform_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Adds nothing to the platform fixture; it gives these tests a suite name of their own.
class AppForms : public PlatformTest {};

TEST_F(AppForms, EveryBodyTheAppWritesIsReadBack) {
    // Values are sent as JSON, as addField takes them, but come back as text, so the two sides
    // need different types.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, nlohmann::json>> sent;
        Fields read;
    };
    // The round trip is not exact for line breaks, and these rows pin how. Before the last field a
    // lone LF returns as CR LF; in the last field CR LF vanishes, so "p\r\nq" is read as "pq".
    const std::vector<Case> cases = {
        {"no fields", {}, {}},
        {"one number", {{"app_ver", 1}}, {{"app_ver", "1"}}},
        {"a fraction", {{"height", 1136.5}}, {{"height", "1136.5"}}},
        {"a registration",
         {{"app_ver", 1}, {"platform", "Android"}, {"model", "Pixel"}, {"platform_ver", "14"}},
         {{"app_ver", "1"}, {"platform", "Android"}, {"model", "Pixel"}, {"platform_ver", "14"}}},
        {"a lone LF in a field before the last", {{"a", "p\nq"}, {"b", "x"}}, {{"a", "p\r\nq"}, {"b", "x"}}},
        {"CR LF in the last field", {{"a", "x"}, {"b", "p\r\nq"}}, {{"a", "x"}, {"b", "pq"}}},
        {"a value ending in LF before the last", {{"a", "x\n"}, {"b", "y"}}, {{"a", "x\r\n"}, {"b", "y"}}},
        {"empty values", {{"a", ""}, {"b", ""}}, {{"a", ""}, {"b", ""}}},
        {"a share text",
         {{"type", "success-3-202612241200-7"}, {"msg", "このアプリ面白い！ #くもりのカノジョ"}},
         {{"type", "success-3-202612241200-7"}, {"msg", "このアプリ面白い！ #くもりのカノジョ"}}},
    };
    for (const auto& c : cases) {
        kumori::MultipartFormData form;
        for (const auto& [name, value] : c.sent) form.addField(name, value);
        const std::string body = form.getBody();
        std::string type;
        // The reader needs the Content-Type the form itself made, since that header names the
        // boundary that separates the parts of the body.
        for (const auto& [k, v] : form.getHeaders()) {
            if (k == "Content-Type") type = v;
        }
        const auto r = kumori::server::read_multipart(type, body);
        // These checks do not stop the loop, so one run reports every case that differs.
        EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(r.fields, c.read) << c.what;
    }
}

}  // namespace
