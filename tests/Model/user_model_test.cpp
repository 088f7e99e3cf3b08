#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Service/playerInfo.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/multipart_fields.hpp"
#include "Module/network/network.hpp"
#include "Widget/remote_popup.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "support/deep_json.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using testing_support::multipartFields;

namespace {

class UserModelTest : public PlatformTest {
protected:
    std::vector<Event> events;
    // Each event is stored with a copy of userInfoData taken at delivery. This shows what a
    // listener would have seen at that moment, which the final state alone could not prove.
    Listener onEvent = makeListener([this](const Event& e) {
        Event seen = e;
        seen["userInfoData"] = userInfoData();
        events.push_back(seen);
    });

    void SetUp() override {
        PlatformTest::SetUp();
        globals().urlBase = "http://127.0.0.1:8080/side/velmora/";
        playerInfo().init();
        user_model().addEventListener(onEvent);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e["name"]);
        return out;
    }
    std::optional<json> cache() {
        auto text = readText("userInfo.txt");
        if (!text) return std::nullopt;
        return platform::parseJson(*text);
    }
    static std::string answer(const json& profile, const char* type = "register") {
        return json{{"result", "success"}, {"profile", profile}, {"type", type}}.dump();
    }
};

const json kProfile = {
    {"uid", 1001},         {"token", "secret-token"},  {"item", 2},      {"ads_type", "icon"}, {"page_interval", 5},
    {"res_interval", "4"}, {"recover_type", "reward"}, {"ads_stage", 2}, {"rare_item", 2},     {"is_incentive", 1}};

TEST_F(UserModelTest, RegisterSendsTheDeviceAndWaitsForTheAnswer) {
    globals().device_id = "dev-1";
    user_model().register_();
    ASSERT_EQ(http->sent.size(), 1u);
    EXPECT_EQ(http->sent[0].url, "http://127.0.0.1:8080/side/velmora/user/register.php");
    auto info = platform::systemInfo();
    EXPECT_EQ(multipartFields(http->sent[0]),
              (std::map<std::string, std::string>{{"app_ver", "1"},
                                                  {"platform", info.platformName},
                                                  {"model", info.model},
                                                  {"platform_ver", info.platformVersion},
                                                  {"__device_id", "dev-1"}}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(userInfoData(), json::object());

    ASSERT_TRUE(http->respond(200, answer(kProfile)));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"user_model-setCache", "user_model-getCache", "user_model-initListener"}));
    EXPECT_EQ(events[2]["type"], "register");
    EXPECT_EQ(events[2]["data"], kProfile);
    EXPECT_EQ(events[2]["userInfoData"]["id"], 1001);
    EXPECT_EQ(cache(), kProfile);
}

TEST_F(UserModelTest, TheCacheHoldingTheTokenIsOwnerOnly) {
    user_model().register_();
    ASSERT_TRUE(http->respond(200, answer(kProfile)));
    struct stat st {};
    ASSERT_EQ(stat((documentsDir / "userInfo.txt").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The two calls name the field differently: register sends __device_id and init sends device_id.
// With no known id the field is left out altogether.
TEST_F(UserModelTest, DeviceIdIsSentOnlyWhenKnown) {
    globals().device_id.reset();
    user_model().register_();
    user_model().init("1001", "tk");
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_FALSE(multipartFields(http->sent[0]).contains("__device_id"));
    // Kept as a local map because operator[] needs a map it may change: it would add a missing
    // key.
    auto init = multipartFields(http->sent[1]);
    EXPECT_FALSE(init.contains("device_id"));
    EXPECT_EQ(init["uid"], "1001");
    EXPECT_EQ(init["token"], "tk");

    globals().device_id = "dev-2";
    user_model().init("1001", "tk");
    EXPECT_EQ(multipartFields(http->sent[2])["device_id"], "dev-2");
    EXPECT_FALSE(multipartFields(http->sent[2]).contains("__device_id"));
}

TEST_F(UserModelTest, AReturningPlayerIsServedFromTheCacheFirst) {
    writeText("userInfo.txt", json{{"uid", 1001}, {"token", "tk"}, {"item", 1}}.dump());
    user_model().init(1001, "tk");
    // The replay has run before init returned.
    ASSERT_EQ(names(),
              (std::vector<std::string>{"user_model-setCache", "user_model-getCache", "user_model-initListener"}));
    EXPECT_EQ(events[2]["type"], "cacheData");
    EXPECT_EQ(events[2]["userInfoData"]["item"], 1);
    ASSERT_EQ(http->sent.size(), 1u);
    EXPECT_EQ(http->sent[0].url, "http://127.0.0.1:8080/side/velmora/user/init.php");

    events.clear();
    json fresh = kProfile;
    fresh["item"] = 7;
    ASSERT_TRUE(http->respond(200, answer(fresh, "init")));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["type"], "init");
    EXPECT_EQ(userInfoData()["item"], 7);
    EXPECT_EQ(cache(), fresh);
}

TEST_F(UserModelTest, ABrokenCacheIsNotReplayedButInitStillAsks) {
    for (const std::string& text : {std::string("{broken"), std::string("[1,2]"), std::string("\"text\""),
                                    deep_json::underKey("id", deep_json::kHostile)}) {
        SCOPED_TRACE(text.substr(0, 20));
        events.clear();
        http->sent.clear();
        writeText("userInfo.txt", text);
        user_model().init(1001, "tk");
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(userInfoData(), json::object());
        EXPECT_EQ(http->sent.size(), 1u);
        fnetwork().reset();
    }
}

struct FillCase {
    const char* what;
    json profile;
    json expected;  // the fields of userInfoData that are checked; null = absent
};

TEST_F(UserModelTest, ProfileFieldsConvertWithTheirDefaults) {
    const FillCase cases[] = {
        {"defaults",
         {{"uid", 1}, {"token", "t"}},
         {{"id", 1},
          {"token", "t"},
          {"item", 0},
          {"ads_type", "banner"},
          {"page_interval", 3},
          {"res_interval", 3},
          {"recover_type", "share"},
          {"ads_stage", 0},
          {"interstitial", 0},
          {"rare_item", nullptr},
          {"is_incentive", nullptr},
          {"is_tested", nullptr}}},
        {"numbers from text",
         {{"item", "5"}, {"rare_item", "2"}, {"ads_stage", "6"}},
         {{"item", 5}, {"rare_item", 2}, {"ads_stage", 6}}},
        {"text that is no number counts as missing",
         {{"item", "many"}, {"page_interval", "x"}, {"rare_item", "y"}},
         {{"item", 0}, {"page_interval", 3}, {"rare_item", nullptr}}},
        {"copied fields stay as given",
         {{"is_share", "1"}, {"ads_type", "icon"}, {"is_block", false}},
         {{"is_share", "1"}, {"ads_type", "icon"}, {"is_block", false}}},
        {"no uid, no id", {{"token", "t"}}, {{"id", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A field from an earlier profile must not linger.
        userInfoData() = {{"id", 99}, {"rare_item", 9}, {"page_interval", 1}};
        user_model().setCache(c.profile);
        user_model().getCache();
        for (const auto& [k, v] : c.expected.items()) {
            if (v.is_null())
                EXPECT_FALSE(userInfoData().contains(k)) << k;
            else
                EXPECT_EQ(userInfoData()[k], v) << k;
        }
    }
    EXPECT_FALSE(globals().isTested);
}

TEST_F(UserModelTest, TypedReadsOfTheProfile) {
    // No profile has been read yet: the typed reads supply the defaults themselves, while id,
    // which has none, comes back empty.
    EXPECT_EQ(UserInfo::ads_type(), "banner");
    EXPECT_EQ(UserInfo::page_interval(), 3);
    EXPECT_FALSE(UserInfo::id().has_value());
    user_model().setCache(kProfile);
    user_model().getCache();
    EXPECT_EQ(UserInfo::id(), json(1001));
    EXPECT_EQ(UserInfo::item(), 2);
    EXPECT_EQ(UserInfo::res_interval(), 4);
    EXPECT_EQ(UserInfo::recover_type(), "reward");
    EXPECT_EQ(UserInfo::rare_item(), 2);
    EXPECT_TRUE(UserInfo::is_incentive());
}

TEST_F(UserModelTest, TesterModeComesWithTheReplay) {
    // Presence counts, not the numeric value: 0 turns tester mode on just as 1 does. Only false or
    // a missing key leaves it off.
    const std::pair<json, bool> cases[] = {{true, true}, {1, true}, {0, true}, {false, false}, {nullptr, false}};
    for (const auto& [flag, on] : cases) {
        SCOPED_TRACE(flag.dump());
        // Cleared each round, or a true left by an earlier case would hide the result of a later
        // one.
        globals().isTested = false;
        json profile = {{"uid", 1}, {"token", "t"}};
        // A null in the table means the key is left out of the profile, not that it is sent as
        // null.
        if (!flag.is_null()) profile["is_tested"] = flag;
        writeText("userInfo.txt", profile.dump());
        user_model().init(1, "t");
        EXPECT_EQ(globals().isTested, on);
        fnetwork().reset();
    }
}

TEST_F(UserModelTest, ChargeDiffGoesToThePlayerRecord) {
    std::vector<std::string> reloads;
    auto onRecord = makeListener([&](const Event& e) { reloads.push_back(e["name"]); });
    playerInfo().addEventListener(onRecord);

    user_model().setCache({{"uid", 1}});
    user_model().getCache();
    // Without a charge_diff the record holds 3600 and no reload is announced. With one, the value
    // is stored as given, here as text, number() converts it, and listeners get a reload.
    EXPECT_EQ(playerInfoData()["charge_diff"], 3600);
    EXPECT_TRUE(reloads.empty());

    user_model().setCache({{"uid", 1}, {"charge_diff", "120"}});
    user_model().getCache();
    EXPECT_EQ(playerInfoData()["charge_diff"], "120");
    EXPECT_EQ(playerInfo().number("charge_diff"), 120);
    EXPECT_EQ(reloads, std::vector<std::string>{"playerInfo-reload"});
    // The listener refers to the local vector above, so it is taken off before that goes out of
    // scope.
    playerInfo().removeEventListener(onRecord);
}

TEST_F(UserModelTest, AnswersWithoutSuccessChangeNothing) {
    // A good profile is cached first, so that a bad answer which overwrites or removes it is
    // noticed.
    writeText("userInfo.txt", kProfile.dump());
    // The bodies fail in different ways: not an object, a result that is false or missing, and a
    // profile that is missing, text or null. Success needs both the result and a profile object.
    const std::string bad[] = {
        "not json",
        "[]",
        json{{"result", false}, {"profile", kProfile}}.dump(),
        json{{"profile", {{"uid", 2}}}}.dump(),
        json{{"result", "success"}}.dump(),
        json{{"result", "success"}, {"profile", "garbage"}}.dump(),
        json{{"result", "success"}, {"profile", nullptr}}.dump(),
    };
    for (const auto& body : bad) {
        SCOPED_TRACE(body);
        user_model().register_();
        ASSERT_TRUE(http->respond(200, body));
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(cache(), kProfile) << "the cached profile stays in force";
    }
}

TEST_F(UserModelTest, FailedRegistrationSendsNoEvent) {
    user_model().register_();
    // respond must find a waiting request each time, so this also shows that a failed call is sent
    // again within 6100 ms. Ten failures still end in a single alert.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(http->respond(500));
        advance(6100);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(platform::Alerts::get().openCount(), 1u);
}

TEST_F(UserModelTest, SetCacheRequiresAProfile) {
    // A null profile ends the program with this message; the check runs in a child process, so the
    // other tests go on.
    EXPECT_DEATH(user_model().setCache(nullptr), "Fatal Error : not found data");
}

TEST_F(UserModelTest, LogoutMakesTheNextStartRegisterAfresh) {
    user_model().register_();
    // One answer both delivers a profile and logs the player out. The item count from it stays in
    // userInfoData, but the token and the cache file are gone, so the next start finds no identity
    // to send.
    ASSERT_TRUE(http->respond(200, json{{"result", "success"}, {"profile", kProfile}, {"forced_logout", true}}.dump()));
    EXPECT_FALSE(cache().has_value());
    EXPECT_FALSE(userInfoData().contains("token"));
    EXPECT_FALSE(UserModel::readCache().has_value());
    EXPECT_EQ(userInfoData()["item"], 2) << "only the identity is forgotten";
}

}  // namespace
