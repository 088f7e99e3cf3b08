/*
 * Checks how analytics events travel from the game to the platform service and on to the server.
 * Events logged through kumori::analytics() can be read back from the platform service and also
 * wait there in a queue, which the uploader sends in batches. The upload tests share one pattern:
 * log events, call start(), then play the server by reading http->sent and answering with
 * respond(). An answer decides whether the batch leaves the queue, and advance() moves time on so
 * that retries and periodic uploads come due.
 */
#include "Plugin/analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Module/multipart_fields.hpp"
#include "Module/network/network.hpp"
#include "platform/alert.hpp"
#include "platform/random.hpp"
#include "platform/services/analytics.hpp"
#include "support/platform_fixture.hpp"

namespace {

using kumori::AnalyticsKeys;

class AnalyticsTest : public PlatformTest {
protected:
};

TEST(AnalyticsKeyTest, EachPhonePlatformHasItsOwnKey) {
    const AnalyticsKeys keys{"ANDROIDKEY0123456789", "IOSKEY01234567890123"};
    struct Case {
        const char* platformName;
        const char* key;
    };
    // Both keys are set, yet the two desktop names must give an empty key, so a platform without
    // its own key does not borrow one from a phone.
    const Case cases[] = {
        {"Android", "ANDROIDKEY0123456789"},
        {"iPhone OS", "IOSKEY01234567890123"},
        {"Mac OS X", ""},
        {"Win", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kumori::Analytics::keyFor(c.platformName, keys), c.key) << c.platformName;
}

TEST(AnalyticsKeyTest, KeysComeFromTheEnvironment) {
    // The last argument overwrites a value that is already there, and the iOS variable is removed,
    // so the result does not depend on the machine's own environment.
    setenv("KUMORI_ANALYTICS_KEY_ANDROID", "AAAAAAAAAAAAAAAAAAAA", 1);
    unsetenv("KUMORI_ANALYTICS_KEY_IOS");
    auto keys = kumori::analyticsKeysFromEnvironment();
    EXPECT_EQ(keys.android, "AAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(keys.ios, "");
    // The environment belongs to the whole process, so the variable would otherwise still be set
    // for the tests that run after this one.
    unsetenv("KUMORI_ANALYTICS_KEY_ANDROID");
}

TEST_F(AnalyticsTest, EventsReachThePlatformServiceWithTheirParameters) {
    auto& a = kumori::analytics();
    EXPECT_TRUE(platform::services::Analytics::get().isInitialized());
    a.logEvent("play");
    a.logEvent("success", {{"stage", 5}});
    a.logEvent("share", {{"type", "twitter"}, {"page", "fever"}});
    const auto& events = platform::services::Analytics::get().events();
    // ASSERT ends the test here if the count is wrong, since the indexing below would read past
    // the end.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "play");
    EXPECT_TRUE(events[0].params.empty());
    EXPECT_EQ(events[1].params["stage"], 5);
    EXPECT_EQ(events[2].params["page"], "fever");
}

// The uploads of the queued events: one batch at a time, the request client's retries, never an alert.
class AnalyticsUploadTest : public AnalyticsTest {
protected:
    static constexpr const char* kUrl = "http://127.0.0.1:8080/side/velmora/analytics/events.php";

    // The uploads stop before the base fixture goes, because the callback given to startUploads()
    // holds this and reads members that die with the test.
    void TearDown() override {
        kumori::analytics().stopUploads();
        AnalyticsTest::TearDown();
    }
    void start() {
        // The user is read each time the callback runs and not copied at the start, so a test can
        // change uid or token after start().
        kumori::analytics().startUploads({kUrl, [this] { return std::make_pair(uid, token); }});
    }
    std::map<std::string, std::string> sentFields(size_t i) const {
        // at() throws for a request that was not sent, so a wrong index fails the test instead of
        // reading out of bounds.
        return testing_support::multipartFields(http->sent.at(i));
    }
    // The events field is itself JSON text inside the multipart body, hence the second parse.
    nlohmann::json sentEvents(size_t i) const { return nlohmann::json::parse(sentFields(i).at("events")); }

    std::string uid = "u1", token = "tok";
};

TEST_F(AnalyticsUploadTest, SendsTheQueueAsTheUserAndEmptiesItOnSuccess) {
    kumori::analytics().logEvent("play");
    kumori::analytics().report("reply", {{"id", 7}, {"result", "success"}, {"step", 1}});
    uid.clear();
    start();
    EXPECT_TRUE(http->sent.empty());  // nobody to send as yet
    uid = "u1";
    // The extra 100 ms carries the clock clearly past the next periodic upload.
    advance(kumori::Analytics::kUploadEveryMs + 100);
    ASSERT_EQ(http->sent.size(), 1u);
    EXPECT_EQ(http->sent[0].url, kUrl);
    const auto fields = sentFields(0);
    EXPECT_EQ(fields.at("uid"), "u1");
    EXPECT_EQ(fields.at("token"), "tok");
    EXPECT_FALSE(fields.at("batch").empty());
    const auto events = sentEvents(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "play");
    // report() feeds the same queue as logEvent(), and the order of the calls is kept.
    EXPECT_EQ(events[1]["params"]["id"], 7);
    ASSERT_TRUE(http->respond(200, R"({"result":"success","stored":2,"repeat":false})"));
    EXPECT_EQ(platform::services::Analytics::get().queuedEvents(), 0u);
    advance(kumori::Analytics::kUploadEveryMs + 100);
    EXPECT_EQ(http->sent.size(), 1u);  // nothing left to send
}

TEST_F(AnalyticsUploadTest, AFailedUploadNeverAlertsAndIsSentAgainUnderTheSameId) {
    kumori::analytics().logEvent("charge");
    start();
    // With a user known and an event waiting, start() sends at once, without any advance().
    ASSERT_EQ(http->sent.size(), 1u);
    const std::string id = sentFields(0).at("batch");
    // No answer: again 50 ms later, as every call.
    ASSERT_TRUE(http->respond(-1));
    advance(100);
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_EQ(sentFields(1).at("batch"), id);
    // Ten error statuses: the call gives up, without the connection alert, and the batch stays.
    for (int i = 0; i < kumori::Network::kBadStatusLimit; ++i) {
        ASSERT_EQ(http->pending().size(), 1u) << i;
        ASSERT_TRUE(http->respond(500));
        // No time passes after the last error status, so the checks below see the moment of giving
        // up and not a later periodic upload.
        if (i + 1 < kumori::Network::kBadStatusLimit) advance(kumori::Network::kBadStatusDelayMs + 100);
    }
    EXPECT_TRUE(http->pending().empty());
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    EXPECT_FALSE(kumori::analytics().uploading());
    EXPECT_EQ(platform::services::Analytics::get().queuedEvents(), 1u);
    advance(kumori::Analytics::kUploadEveryMs);
    ASSERT_EQ(http->pending().size(), 1u);
    // The id outlives the failed call, which lets a server that did store the batch recognise it
    // when it comes again.
    EXPECT_EQ(testing_support::multipartFields(http->pending()[0].req).at("batch"), id);
}

TEST_F(AnalyticsUploadTest, WhatTheServerSaysDecidesWhetherTheBatchStays) {
    struct Case {
        const char* answer;
        size_t left;
    };
    const Case cases[] = {
        {R"({"result":"success","repeat":true})", 0},                       // it had them already
        {R"({"result":false,"reason":"events must be a JSON array"})", 0},  // refused for good
        {R"({"result":false,"reason":"invalid token"})", 1},                // waits for the user
        {"not json", 1},
        {R"({"result":"success","ads_type":"interstitial","remote_popup":"http://127.0.0.1:8080/p"})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The service and its queue file are both cleared, so a batch kept by the previous row
        // cannot add to this row's count.
        platform::services::Analytics::get().reset();
        std::filesystem::remove(documentsDir / platform::services::Analytics::kQueueFile);
        kumori::analytics().logEvent("album");
        // http->sent keeps the requests of earlier rows, so the new one is counted from here.
        const size_t before = http->sent.size();
        start();
        ASSERT_EQ(http->sent.size(), before + 1);
        ASSERT_TRUE(http->respond(200, c.answer));
        EXPECT_EQ(platform::services::Analytics::get().queuedEvents(), c.left);
        // An upload's answer puts nothing on screen.
        EXPECT_EQ(http->pending().size(), 0u);
        EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
        kumori::analytics().stopUploads();
    }
}

// Driver scripts pin the game's draws with a seed: the uploads, which come and go with the clock, draw nothing.
TEST_F(AnalyticsUploadTest, UploadsLeaveTheGamesDrawsAlone) {
    auto& random = platform::Random::get();
    random.seed(7);
    // Notes the first value that seed 7 gives, then seeds again. A single draw taken by the
    // uploads would make the last line of the test see the second value instead.
    const auto expected = random.bits();
    random.seed(7);
    kumori::analytics().logEvent("play");
    start();
    ASSERT_EQ(http->sent.size(), 1u);
    ASSERT_TRUE(http->respond(-1));
    advance(100);
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_NE(testing_support::headerValue(http->sent[0], "Content-Type"),
              testing_support::headerValue(http->sent[1], "Content-Type"));  // a new boundary for each attempt
    ASSERT_TRUE(http->respond(200, R"({"result":"success"})"));
    EXPECT_EQ(random.bits(), expected);
}

TEST_F(AnalyticsUploadTest, OneBatchAtATimeThenTheRestAtOnce) {
    // Five more than one batch holds, so the first request must be full and the second must carry
    // exactly 5.
    for (size_t i = 0; i < kumori::Analytics::kBatchEvents + 5; ++i) kumori::analytics().logEvent("e");
    start();
    ASSERT_EQ(http->sent.size(), 1u);
    EXPECT_EQ(sentEvents(0).size(), kumori::Analytics::kBatchEvents);
    // Asking for an upload by hand while a request is on its way must not start a second one.
    kumori::analytics().upload();
    advance(1000);
    EXPECT_EQ(http->sent.size(), 1u);  // the first is still on its way
    ASSERT_TRUE(http->respond(200, R"({"result":"success"})"));
    // The answer itself sets off the next batch, with no advance() in between.
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_EQ(sentEvents(1).size(), 5u);
    EXPECT_NE(sentFields(1).at("batch"), sentFields(0).at("batch"));
}

}  // namespace
