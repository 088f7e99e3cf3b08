#include "crypto.hpp"
#include "reward_video.hpp"
#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kumori::server::test {
namespace {

using Outcome = RewardVideos::Outcome;

// Sessions in a fresh database, on a clock of the test's own.
class RewardVideosTest : public ::testing::Test {
protected:
    static constexpr std::int64_t t0 = 1766000000;
    TempDir dir_;
    SqliteStorage storage_{(dir_.path() / "kumori.db").string()};
};

TEST_F(RewardVideosTest, ASessionIsConfirmedOnceAfterTheVideo) {
    RewardVideos videos({"kumori://reward", 15, 3600}, storage_);
    ASSERT_TRUE(videos.start("ab12cd3", t0));
    EXPECT_EQ(videos.confirm("ab12cd3", t0 + 14).outcome, Outcome::too_early);

    const auto c = videos.confirm("ab12cd3", t0 + 15);
    ASSERT_EQ(c.outcome, Outcome::confirmed);
    EXPECT_EQ(c.hash, sha256_hex("ab12cd3" + c.solt));
    EXPECT_EQ(c.url, "kumori://reward?solt=" + c.solt + "&hash=" + c.hash + "&session=ab12cd3");
    EXPECT_EQ(c.solt.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(videos.confirm("ab12cd3", t0 + 16).outcome, Outcome::used);
    // Opening the page again does not make a confirmed session new.
    videos.start("ab12cd3", t0 + 20);
    EXPECT_EQ(videos.confirm("ab12cd3", t0 + 60).outcome, Outcome::used);
}

TEST_F(RewardVideosTest, OpeningThePageAgainRestartsTheVideo) {
    RewardVideos videos({"kumori://reward", 15, 3600}, storage_);
    videos.start("ab12cd3", t0);
    videos.start("ab12cd3", t0 + 10);
    EXPECT_EQ(videos.confirm("ab12cd3", t0 + 20).outcome, Outcome::too_early);
    EXPECT_EQ(videos.confirm("ab12cd3", t0 + 25).outcome, Outcome::confirmed);
}

TEST_F(RewardVideosTest, SessionsThatCannotBeConfirmed) {
    RewardVideos videos({"kumori://reward", 0, 60}, storage_);
    for (const char* bad : {"", "ab12cd", "ab12cd34", "AB12CD3", "ab-2cd3", "ab12cd3\n", "ab12'3;"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(videos.start(bad, t0));
        EXPECT_EQ(videos.confirm(bad, t0).outcome, Outcome::bad_session);
    }
    EXPECT_EQ(videos.confirm("never00", t0).outcome, Outcome::unknown);

    videos.start("expired", t0);
    EXPECT_EQ(videos.confirm("expired", t0 + 61).outcome, Outcome::unknown);
    // Expired sessions go when later ones start.
    videos.start("later00", t0 + 100);
    EXPECT_EQ(videos.confirm("expired", t0 + 30).outcome, Outcome::unknown);
}

TEST_F(RewardVideosTest, ASecondServerOnTheSameFileKnowsTheSession) {
    SqliteStorage other((dir_.path() / "kumori.db").string());
    RewardVideos here({"kumori://reward", 0, 60}, storage_), there({"kumori://reward", 0, 60}, other);
    here.start("ab12cd3", t0);
    EXPECT_EQ(there.confirm("ab12cd3", t0 + 1).outcome, Outcome::confirmed);
    EXPECT_EQ(here.confirm("ab12cd3", t0 + 2).outcome, Outcome::used);
}

TEST_F(RewardVideosTest, AReturnUrlWithAQueryKeepsIt) {
    RewardVideos videos({"kumori://open?page=charge", 0, 60}, storage_);
    videos.start("ab12cd3", t0);
    EXPECT_EQ(videos.confirm("ab12cd3", t0).url.rfind("kumori://open?page=charge&solt=", 0), 0u);
}

class RewardVideoServer : public ServerFixture {
protected:
    void configure(Config& c) override { c.reward_video.seconds = 0; }
};

TEST_F(RewardVideoServer, TheVideoPageLeadsToOneConfirmation) {
    auto page = client().Get(std::string(kBasePath) + "video.php?session=ab12cd3");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("video_done.php?session=ab12cd3"), std::string::npos);

    auto done = client().Get(std::string(kBasePath) + "video_done.php?session=ab12cd3");
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, 302);
    const std::string location = done->get_header_value("Location");
    ASSERT_EQ(location.rfind("kumori://reward?solt=", 0), 0u) << location;
    const std::string solt = location.substr(21, location.find('&') - 21);
    EXPECT_NE(location.find("&hash=" + sha256_hex("ab12cd3" + solt) + "&session=ab12cd3"), std::string::npos);

    auto again = client().Get(std::string(kBasePath) + "video_done.php?session=ab12cd3");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_TRUE(again->get_header_value("Location").empty());
}

TEST_F(RewardVideoServer, RequestsWithoutAStartedSessionAreRefused) {
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"video.php", 400},
        {"video.php?session=%3Cscript%3E", 400},
        {"video_done.php", 400},
        {"video_done.php?session=zz99zz9", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = client().Get(std::string(kBasePath) + c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body.find("<script>"), std::string::npos);
        EXPECT_TRUE(res->get_header_value("Location").empty());
    }
}

TEST(RewardVideoConfig, Settings) {
    const Config c = Config::from_json({{"reward_video", {{"return_url", "kumori://reward"}, {"seconds", 5}}}});
    EXPECT_EQ(c.reward_video.seconds, 5);
    EXPECT_EQ(c.reward_video.session_ttl, 3600);
    for (const char* bad : {R"({"reward_video": []})", R"({"reward_video": {"return_url": "reward"}})",
                            R"({"reward_video": {"return_url": "://x"}})", R"({"reward_video": {"seconds": -1}})",
                            R"({"reward_video": {"session_ttl": 0}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Config::from_json(nlohmann::json::parse(bad)), std::runtime_error);
    }
}

}  // namespace
}  // namespace kumori::server::test
