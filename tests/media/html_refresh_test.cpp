// The refresh pragma's content, as both page engines (litehtml and the
// browser's frames) read it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/media/html_view.hpp"

using platform::media::parseRefresh;

TEST(HtmlRefresh, ContentGivesSecondsAndAddress) {
    struct Case {
        const char* content;
        // No value means the content is refused, while an empty address means a delay alone: "0"
        // gives 0.0 and an empty string. Quotes and outer spaces are dropped, and negative or
        // non-finite delays are refused.
        std::optional<std::pair<double, std::string>> expected;
    };
    const Case cases[] = {
        {"5; url=next.html", std::make_pair(5.0, std::string("next.html"))},
        {"0", std::make_pair(0.0, std::string())},
        {"1.5;URL='done.php?s=1'", std::make_pair(1.5, std::string("done.php?s=1"))},
        {"  2 ; url=\"a b.html\" ", std::make_pair(2.0, std::string("a b.html"))},
        {"3; url=", std::make_pair(3.0, std::string())},
        {"", std::nullopt},
        {"soon; url=next.html", std::nullopt},
        {"-1; url=next.html", std::nullopt},
        {"inf; url=next.html", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(parseRefresh(c.content), c.expected);
    }
}
