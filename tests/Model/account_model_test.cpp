/*
 * Follows a player's documents from a local write to the server's answer and back. After start()
 * the model notices writes to the documents it follows, waits until they have been quiet for 2 s
 * and sends them together to account/save.php, but only once user_model has reported an answer to
 * this run's start. The answer sets the version from which the next save is numbered. The same
 * model issues transfer ids and restores a loaded save, and it keeps its version and transfer id
 * in AccountModel::kFile. The usual order in a test is therefore start(), online(), a write,
 * advance() and respond().
 */
#include "Model/account_model.hpp"

#include <gtest/gtest.h>

#include "Model/user_model.hpp"
#include "Module/account.hpp"
#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Service/playerInfo.hpp"
#include "Widget/remote_popup.hpp"
#include "../Module/multipart_fields.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using testing_support::multipartFields;

namespace {

class AccountModelTest : public PlatformTest {
protected:
    std::vector<Event> events;
    Listener onEvent = makeListener([this](const Event& e) { events.push_back(e); });

    void SetUp() override {
        PlatformTest::SetUp();
        globals().urlBase = "http://127.0.0.1:8080/side/velmora/";
        // The watchers that start() registers are global. One left behind would react to the
        // writes of the next test, so they are cleared on both sides.
        clearDocumentWatchers();
        // The id and token go out with each save as uid and token; without them no save is sent.
        userInfoData() = {{"id", "u1"}, {"token", "tok"}, {"item", 3}};
        account_model().addEventListener(onEvent);
    }
    void TearDown() override {
        clearDocumentWatchers();
        PlatformTest::TearDown();
    }

    // The server answered this run's start.
    void online() { user_model().dispatchEvent({{"name", "user_model-initListener"}, {"type", "init"}}); }

    // Requests for transfer ids share the same list, so it is filtered by address. The result is
    // in sending order, with the oldest save first.
    std::vector<platform::HttpRequest> saves() const {
        std::vector<platform::HttpRequest> out;
        for (const auto& r : http->sent)
            if (r.url == globals().urlBase + "account/save.php") out.push_back(r);
        return out;
    }
    // The "data" field is JSON text that maps file names to the raw text of each file, so the
    // values are strings and not parsed records.
    static json sentData(const platform::HttpRequest& r) { return json::parse(multipartFields(r).at("data")); }
};

TEST_F(AccountModelTest, ChangesGoOutOnceAfterTheLastWriteOnceTheServerAnswered) {
    account_model().start();
    writeText(PlayerInfo::kFile, R"({"storyPhase":2})");
    advance(3000);
    EXPECT_TRUE(saves().empty()) << "the cached profile alone is not the server's answer";
    // The event has the same name as the one sent by online(); only its type tells a replayed
    // cache from a real answer.
    user_model().dispatchEvent({{"name", "user_model-initListener"}, {"type", "cacheData"}});
    advance(3000);
    EXPECT_TRUE(saves().empty());

    online();
    writeText(PlayerInfo::kFile, R"({"storyPhase":3})");
    // The second write starts the wait again. After 1000 + 1900 ms the first write is 2900 ms old
    // but the last one only 1900, so nothing goes out; 150 ms more makes 2050 and sends both files
    // in one request.
    advance(1000);
    writeText("story.txt", "[]");
    advance(1900);
    EXPECT_TRUE(saves().empty()) << "waits 2 s after the last change";
    advance(150);
    ASSERT_EQ(saves().size(), 1u);
    const auto fields = multipartFields(saves()[0]);
    EXPECT_EQ(fields.at("version"), "1");
    EXPECT_EQ(fields.at("uid"), "u1");
    EXPECT_EQ(fields.at("token"), "tok");
    EXPECT_EQ(sentData(saves()[0]), (json{{"playerInfo.txt", R"({"storyPhase":3})"}, {"story.txt", "[]"}}));
    ASSERT_TRUE(http->respond(200, R"({"result":"success","version":1})"));
    EXPECT_EQ(account_model().version, 1);
    EXPECT_FALSE(account_model().pending);
    EXPECT_EQ(json::parse(*readText(AccountModel::kFile))["version"], 1);

    // Files a lap does not need are not followed; a record written again unchanged is not sent again.
    writeText("info.json", "{}");
    writeText(PlayerInfo::kFile, R"({"storyPhase":3})");
    advance(3000);
    EXPECT_EQ(saves().size(), 1u);
    // This file is followed, so its change is saved, numbered one above the version 1 that the
    // server confirmed.
    writeText("avatar_data.txt", "[1]");
    advance(2100);
    ASSERT_EQ(saves().size(), 2u);
    EXPECT_EQ(multipartFields(saves()[1]).at("version"), "2");
}

TEST_F(AccountModelTest, TheServersAnswerSetsTheNextVersion) {
    struct Case {
        const char* what;
        std::string answer;
        long long version;  // after the answer
        bool pending;
    };
    // A stale answer moves the version to 9, so the next save goes out as 10, and the refused
    // change is not left pending. Another refusal leaves the version at 0 and the change pending.
    // A version sent as the text "7" is not converted: the save counts as done, but the version
    // stays at 0.
    const Case cases[] = {
        {"saved", R"({"result":"success","version":1})", 1, false},
        {"stale: the kept version is taken", R"({"result":false,"reason":"stale version","version":9})", 9, false},
        {"refused otherwise: sent again with the next change", R"({"result":false,"reason":"bad data"})", 0, true},
        {"a version that is no number", R"({"result":"success","version":"7"})", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests and watchers of the previous case go before the model is replaced, and the kept
        // file is deleted as well; otherwise start() would load the version 9 of the stale case
        // into the next one.
        fnetwork().reset();
        clearDocumentWatchers();
        resetAccountModel();
        http->sent.clear();
        deleteDocument(AccountModel::kFile);
        account_model().start();
        online();
        // The case's own text makes the content differ each time, since a record written again
        // unchanged is not sent.
        writeText(PlayerInfo::kFile, std::string(R"({"case":")") + c.what + "\"}");
        advance(2100);
        ASSERT_EQ(saves().size(), 1u);
        ASSERT_TRUE(http->respond(200, c.answer));
        EXPECT_EQ(account_model().version, c.version);
        EXPECT_EQ(account_model().pending, c.pending);
        writeText(PlayerInfo::kFile, std::string(R"({"case":"again ")") + c.what + "\"}");
        advance(2100);
        ASSERT_EQ(saves().size(), 2u);
        EXPECT_EQ(multipartFields(saves()[1]).at("version"), std::to_string(c.version + 1));
    }
}

TEST_F(AccountModelTest, ASaveGivenUpOnStaysOutOfTheWayAndGoesWithTheNextChange) {
    account_model().start();
    online();
    writeText(PlayerInfo::kFile, R"({"storyPhase":2})");
    advance(2100);
    // respond() fails when no request is waiting, so the loop shows that a new attempt follows
    // each of the first nine errors within 6.1 s. After the tenth the save is given up.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(http->respond(500, "busy")) << i;
        advance(6100);
    }
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u) << "no connection alert for a save";
    // Both flags matter: sending must be cleared or no later save could start, and pending must
    // stay set because the change has not reached the server.
    EXPECT_FALSE(account_model().sending);
    EXPECT_TRUE(account_model().pending);
    EXPECT_TRUE(http->pending().empty());
    const size_t before = http->sent.size();
    writeText(PlayerInfo::kFile, R"({"storyPhase":3})");
    advance(2100);
    EXPECT_EQ(http->sent.size(), before + 1);
}

TEST_F(AccountModelTest, AWaitingChangeGoesAtOnceWhenTheAppIsSuspended) {
    account_model().start();
    writeText(PlayerInfo::kFile, R"({"storyPhase":1})");
    // The change was written before the server answered. It is not lost but waits, and goes out
    // once the answer has come.
    online();
    advance(2100);
    ASSERT_EQ(saves().size(), 1u);
    ASSERT_TRUE(http->respond(200, R"({"result":"success","version":1})"));
    platform::Lifecycle::get().notify({platform::LifecycleType::Suspend, ""});
    EXPECT_EQ(saves().size(), 1u) << "nothing waiting, nothing sent";
    writeText(PlayerInfo::kFile, R"({"storyPhase":2})");
    // This is well short of the 2 s wait, so the second save can only have been started by the
    // suspend.
    advance(500);
    platform::Lifecycle::get().notify({platform::LifecycleType::Suspend, ""});
    ASSERT_EQ(saves().size(), 2u);
    ASSERT_TRUE(http->respond(200, R"({"result":"success","version":2})"));
    advance(3000);
    EXPECT_EQ(saves().size(), 2u) << "the timer it would have waited for is gone";
}

TEST_F(AccountModelTest, AChangeWhileASaveIsOnItsWayGoesAfterIt) {
    account_model().start();
    online();
    writeText(PlayerInfo::kFile, R"({"storyPhase":2})");
    advance(2100);
    ASSERT_EQ(saves().size(), 1u);
    // The version changes only with the answer, so a second save sent now would carry the number 1
    // again. The change waits, although 3000 ms is longer than the usual delay, and then goes out
    // as 2.
    writeText(PlayerInfo::kFile, R"({"storyPhase":3})");
    advance(3000);
    EXPECT_EQ(saves().size(), 1u) << "one save at a time";
    ASSERT_TRUE(http->respond(200, R"({"result":"success","version":1})"));
    advance(2100);
    ASSERT_EQ(saves().size(), 2u);
    EXPECT_EQ(multipartFields(saves()[1]).at("version"), "2");
    EXPECT_EQ(sentData(saves()[1])["playerInfo.txt"], R"({"storyPhase":3})");
}

TEST_F(AccountModelTest, AnInvalidTokenForgetsThePlayerAndSavesNoMore) {
    std::vector<std::string> accountEvents;
    auto onAccount = makeListener([&](const Event& e) { accountEvents.push_back(e["name"]); });
    account().addEventListener(onAccount);
    account_model().start();
    online();
    writeText(PlayerInfo::kFile, R"({"storyPhase":2})");
    advance(2100);
    ASSERT_TRUE(http->respond(200, R"({"result":false,"reason":"invalid token"})"));
    EXPECT_EQ(accountEvents, std::vector<std::string>{"account-invalidToken"});
    EXPECT_FALSE(UserInfo::token());
    writeText(PlayerInfo::kFile, R"({"storyPhase":3})");
    advance(3000);
    EXPECT_EQ(saves().size(), 1u) << "no player, no save";
    // The listener writes to a vector of this test, while account() lives on after it, so it must
    // be taken off before the vector is gone.
    account().removeEventListener(onAccount);
}

TEST_F(AccountModelTest, ARestoredSaveReplacesTheFilesWithoutBeingSentBack) {
    account_model().start();
    online();
    writeText("story.txt", R"([{"id":1}])");
    writeText("avatar_data.txt", R"([{"id":1}])");
    advance(2100);
    ASSERT_TRUE(http->respond(200, R"({"result":"success","version":1})"));
    // Set by hand so that the check below shows restore() clearing an id that belonged to the
    // replaced save.
    account_model().transferId = "OLDID";
    account_model().restore(
        {{"version", 7},
         {"data", {{"playerInfo.txt", R"({"storyPhase":5})"}, {"story.txt", "not json"}, {"other.txt", "ignored"}}}});
    EXPECT_EQ(*readText(PlayerInfo::kFile), R"({"storyPhase":5})");
    EXPECT_FALSE(readText("story.txt")) << "a broken file starts as on a first run";
    EXPECT_FALSE(readText("avatar_data.txt")) << "a file the save lacks too";
    EXPECT_FALSE(readText("other.txt"));
    EXPECT_EQ(account_model().version, 7);
    EXPECT_FALSE(account_model().transferId);
    // Longer than the 2 s delay: had the files written or deleted by restore() counted as changes,
    // a second save would have gone out by now.
    advance(3000);
    EXPECT_EQ(saves().size(), 1u);
    // The next change is numbered from the loaded version.
    writeText(PlayerInfo::kFile, R"({"storyPhase":6})");
    advance(2100);
    ASSERT_EQ(saves().size(), 2u);
    EXPECT_EQ(multipartFields(saves()[1]).at("version"), "8");
}

TEST_F(AccountModelTest, AnIdIsIssuedAfterTheLatestSaveAndKept) {
    account_model().start();
    online();
    writeText(PlayerInfo::kFile, R"({"storyPhase":4})");
    // The change has not waited its 2 s yet. Issuing skips that wait, and the request for the id
    // is sent only when the save has been answered, so the id stands for the latest state.
    account_model().issueTransfer("secret-1");
    ASSERT_EQ(http->sent.size(), 1u) << "the change is saved first, at once";
    EXPECT_EQ(http->sent[0].url, globals().urlBase + "account/save.php");
    ASSERT_TRUE(http->respond(200, R"({"result":"success","version":1})"));
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_EQ(http->sent[1].url, globals().urlBase + "account/transfer_issue.php");
    EXPECT_EQ(multipartFields(http->sent[1]),
              (std::map<std::string, std::string>{{"password", "secret-1"}, {"token", "tok"}, {"uid", "u1"}}));
    ASSERT_TRUE(http->respond(200, R"({"result":"success","transfer_id":"ACDEF34679","expires_at":1766604800})"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["name"], "account_model-transferIssue");
    EXPECT_EQ(events.back()["phase"], "success");
    EXPECT_EQ(account_model().transferId, "ACDEF34679");
    // Kept for the next start.
    resetAccountModel();
    account_model().start();
    EXPECT_EQ(account_model().transferId, "ACDEF34679");
    EXPECT_EQ(account_model().transferExpires, 1766604800);
    EXPECT_EQ(account_model().version, 1);
}

TEST_F(AccountModelTest, ABrokenAccountFileStartsFromNothing) {
    // A file that parses can still hold unusable fields: a version given as text or below 0
    // becomes 0, and a transfer_id that is a number counts as absent.
    for (const char* text : {"", "[]", "not json", R"({"version":"3","transfer_id":5})", R"({"version":-4})"}) {
        SCOPED_TRACE(text);
        writeText(AccountModel::kFile, text);
        clearDocumentWatchers();
        resetAccountModel();
        account_model().start();
        EXPECT_EQ(account_model().version, 0);
        EXPECT_FALSE(account_model().transferId);
    }
}

}  // namespace
