// Settings: the shipped file and the members that are refused.
#include "config.hpp"
#include "shared_content.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kumori::server {
namespace {

using nlohmann::json;

TEST(Config, ShippedFileMakesAPlayableGame) {
    const Config c = Config::load_file(KUMORI_SERVER_CONFIG);
    EXPECT_FALSE(c.hidden_wall);
    // Types matter as well as values: a JSON number never equals a JSON boolean, so is_incentive
    // must be written as 1 and is_tested as false.
    EXPECT_EQ(c.profile["is_incentive"], 1);
    EXPECT_EQ(c.profile["is_tested"], false);
    EXPECT_GT(c.registration_items, 0);
    EXPECT_EQ(c.profile["charge_diff"], 3600);
    // Loading leaves the folder placeholder in place; resolve_resources replaces it later.
    EXPECT_EQ(c.review_image, "@RESOURCE_DIR@/Images/review.jpg");
    for (const char* kind : {"age", "growth", "fever", "recover", "charge", "std", "avatar", "story"}) {
        EXPECT_TRUE(c.share.contains(kind)) << kind;
    }
    // The shipped file spells out the built-in account settings.
    const AccountSettings d = Config::defaults().account;
    // These values stand both in the file and in the code, so a change to one without the other
    // fails here.
    EXPECT_EQ(c.account.transfer_ttl, d.transfer_ttl);
    EXPECT_EQ(c.account.transfer_max_failures, d.transfer_max_failures);
    EXPECT_EQ(c.account.transfer_rate.burst, d.transfer_rate.burst);
    EXPECT_EQ(c.account.save_limit, d.save_limit);
    EXPECT_EQ(c.account.terms.title, "利用規約");
    EXPECT_EQ(c.account.privacy.paragraphs, d.privacy.paragraphs);
}

// The shipped share texts use only the placeholders their screens fill (the check the console makes of every
// change to them).
TEST(Config, ShippedShareTextsUseOnlyThePlaceholdersTheirCallersFill) {
    const Config c = Config::load_file(KUMORI_SERVER_CONFIG);
    ASSERT_TRUE(c.share.is_object());
    // Comparing with an empty list, rather than checking the size, prints the problem texts when
    // the test fails.
    EXPECT_EQ(SharedContent::share_text_problems(c.share), std::vector<std::string>{});
}

// What the game's share options fill, by share kind: the failure popup ("age") and the quotations overlay
// ("story") give the remark and her answer; the card, the level-up popup and the other screens give none.
TEST(Config, ShareTextsNamingAPlaceholderTheirScreenDoesNotFillAreProblems) {
    struct Case {
        json share;
        std::size_t problems;
    };
    // Problems are counted per wrong placeholder, also across a list of texts: the "charge" row
    // has one good text and two bad ones, so 2. An empty comment and an unknown kind count as one
    // each, while a kind without any comment is no problem.
    const std::vector<Case> cases = {
        {{{"age", {{"comment", "@action と言ったら @response"}}}}, 0},
        {{{"story", {{"comment", json::array({"@response", "ふつう"})}}}}, 0},
        {{{"growth", {{"comment", "レベル @name"}}}}, 1},
        {{{"fever", {{"comment", "@action"}}}}, 1},
        {{{"age", {{"comment", "@rarity です"}}}}, 1},
        {{{"charge", {{"comment", json::array({"ok", "@response", "@name"})}}}}, 2},
        {{{"std", {{"comment", ""}}}}, 1},
        {{{"selfie", {{"comment", "no such kind"}}}}, 1},
        {{{"avatar", {{"url", "no comment at all"}}}}, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SharedContent::share_text_problems(k.share).size(), k.problems) << k.share.dump();
    }
}

TEST(Config, MembersOverlayTheDefaults) {
    // Objects are merged member by member: setting rare_item leaves ads_type at its default
    // "banner" instead of replacing the whole profile.
    const Config c = Config::from_json({{"profile", {{"rare_item", 2}}}, {"ads", {{"hidden_wall", true}}}});
    EXPECT_EQ(c.profile["rare_item"], 2);
    EXPECT_EQ(c.profile["ads_type"], "banner");
    EXPECT_TRUE(c.hidden_wall);
    EXPECT_EQ(c.registration_items, 3);

    const Config d = Config::from_json(json::parse(R"({"database": {"pool_size": 4}, "reuse_port": true})"));
    EXPECT_EQ(d.database.pool_size, 4u);
    // The same holds inside "database": naming only pool_size keeps the default wait.
    EXPECT_EQ(d.database.pool_wait_ms, DatabaseSettings{}.pool_wait_ms);
    EXPECT_TRUE(d.reuse_port);
    EXPECT_FALSE(c.reuse_port);
}

TEST(Config, HttpLimitsAndTheResourceFolder) {
    // Timeouts are written in seconds and may have a fraction, so 2.5 becomes 2500 ms.
    Config c = Config::from_json({{"request_timeout", 2.5},
                                  {"idle_timeout", 1},
                                  {"threads", 3u},
                                  {"answer_threads", 4u},
                                  {"register_rate", {{"per_minute", 6}, {"exempt_loopback", true}}}});
    const HttpLimits l = c.http_limits();
    EXPECT_EQ(l.request_timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(l.idle_timeout, std::chrono::milliseconds(1000));
    // "threads" sets the event loops and "answer_threads" the workers; a given number is used as
    // it stands.
    EXPECT_EQ(l.io_threads, 3u);
    EXPECT_EQ(l.workers, 4u);
    EXPECT_EQ(event_loops(l), 3u);

    // By default, and as the shipped file spells it: one loop a core.
    for (const Config& k : {Config::defaults(), Config::load_file(KUMORI_SERVER_CONFIG),
                            Config::from_json({{"threads", "cores"}, {"wait_threads", 7u}})}) {
        // Zero stands for one loop per core until event_loops turns it into a number.
        // hardware_concurrency may itself return 0 when the count is unknown, hence the lower
        // bound of 1.
        EXPECT_EQ(k.http_limits().io_threads, 0u);
        EXPECT_EQ(event_loops(k.http_limits()), std::max(1u, std::thread::hardware_concurrency()));
    }
    EXPECT_EQ(Config::from_json({{"wait_threads", 7u}}).http_limits().wait_threads, 7u);
    EXPECT_EQ(c.register_rate.per_minute, 6);
    // Only per_minute and the loopback exemption were given, so burst keeps its default.
    EXPECT_EQ(c.register_rate.burst, 30);
    EXPECT_TRUE(c.register_rate.exempt_loopback);

    // The built-in default names the picture in the resource folder too.
    for (Config k : {Config::defaults(), Config::load_file(KUMORI_SERVER_CONFIG)}) {
        // The loop takes each Config by value because resolve_resources changes it, and the
        // elements of a braced list are const.
        k.resolve_resources("/opt/kumori/res");
        EXPECT_EQ(k.review_image, "/opt/kumori/res/Images/review.jpg");
        // rfind with position 0 can match only at the start, so a result of 0 means the icon path
        // begins with this folder.
        for (const auto& app : k.other_apps)
            EXPECT_EQ(app.icon.rfind("/opt/kumori/res/Images/house/", 0), 0u) << app.icon;
    }
    // Without this check the icon loop above would also pass for a shipped file that lists no
    // apps.
    EXPECT_FALSE(Config::load_file(KUMORI_SERVER_CONFIG).other_apps.empty());
}

TEST(Config, BadMembersAreNamed) {
    // Each row pairs a bad setting with the text its error must contain, so that whoever edits the
    // file can find the member. Several rows are limits rather than wrong types: a connect timeout
    // of 1 and a header limit of 10 are refused although both are positive numbers. A campaign is
    // also refused for naming a popup that is not defined.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array(), "one JSON object"},
        {{{"threads", 0}}, "\"threads\""},
        {{{"threads", "many"}}, "\"threads\""},
        {{{"wait_threads", 0}}, "\"wait_threads\""},
        {{{"body_limit", "big"}}, "\"body_limit\""},
        {{{"profile", {{"token", "x"}}}}, "profile.token"},
        {{{"registration_items", -1}}, "\"registration_items\""},
        {{{"ads", {{"ads", {{{"service", "nend"}}}}}}}, "\"ads.ads\""},
        {{{"popups", {{"p", "text"}}}}, "popups.p"},
        {{{"popups", {{"a/b", json::array()}}}}, "popups.a/b"},
        {{{"campaigns", {{{"name", "c"}, {"endpoints", {"user/init.php"}}, {"remote_popup", "missing"}}}}},
         "remote_popup"},
        {{{"campaigns", {{{"name", "c"}, {"endpoints", {"user/init.php"}}}}}}, "campaigns[]"},
        {{{"request_timeout", 0}}, "\"request_timeout\""},
        {{{"idle_timeout", "5"}}, "\"idle_timeout\""},
        {{{"header_limit", 10}}, "\"header_limit\""},
        {{{"max_headers", 0}}, "\"max_headers\""},
        {{{"decode_compressed_bodies", 1}}, "\"decode_compressed_bodies\""},
        {{{"register_rate", 5}}, "\"register_rate\""},
        {{{"register_rate", {{"per_minute", -1}}}}, "register_rate.per_minute"},
        {{{"register_rate", {{"burst", 0}}}}, "register_rate.burst"},
        {{{"content_refresh_ms", -1}}, "\"content_refresh_ms\""},
        {{{"reuse_port", "yes"}}, "\"reuse_port\""},
        {{{"database", 16}}, "\"database\""},
        {{{"database", {{"pool_size", 0}}}}, "\"pool_size\""},
        {{{"database", {{"pool_wait_ms", 0}}}}, "database.pool_wait_ms"},
        {{{"database", {{"connect_timeout_s", 1}}}}, "database.connect_timeout_s"},
        {{{"database", {{"statement_timeout_ms", "long"}}}}, "\"statement_timeout_ms\""},
        {{{"account", 1}}, "\"account\""},
        {{{"account", {{"transfer_ttl", 0}}}}, "account.transfer_ttl"},
        {{{"account", {{"transfer_max_failures", 0}}}}, "account.transfer_max_failures"},
        {{{"account", {{"transfer_rate", {{"burst", 0}}}}}}, "account.transfer_rate.burst"},
        {{{"account", {{"issue_rate", {{"per_minute", -2}}}}}}, "account.issue_rate.per_minute"},
        {{{"account", {{"save_limit", 0}}}}, "\"save_limit\""},
        {{{"account", {{"terms", "text"}}}}, "account.terms"},
        {{{"account", {{"privacy", {{"paragraphs", {1, 2}}}}}}}, "account.privacy.paragraphs"},
    };
    for (const auto& [j, needle] : cases) {
        // Only std::runtime_error is caught. An exception of the JSON library is not derived from
        // it, so one that slipped out of from_json would fail the test instead of passing as a
        // named error.
        try {
            Config::from_json(j);
            // Reached only when from_json did not throw; the failure is recorded and the remaining
            // rows still run.
            ADD_FAILURE() << "accepted " << j.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
        }
    }
    // A file that cannot be opened raises the same type of exception as a bad member, so one
    // handler covers both.
    EXPECT_THROW(Config::load_file("/nonexistent/kumori.json"), std::runtime_error);
}

}  // namespace
}  // namespace kumori::server
