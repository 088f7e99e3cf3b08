/*
 * Checks both halves of a shop call: the request it posts and what the answer does. The fixture
 * sets the base URL and a user with 5 items. A test makes the call, inspects http->sent or feeds
 * an answer with http->respond, and looks at the event and the user's item count. If no usable
 * answer comes there is no event, and the onGiveUp callback is how the caller takes its veil down.
 */
#include "Model/shop_model.hpp"

#include <gtest/gtest.h>

#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/veil.hpp"
#include "Widget/remote_popup.hpp"
#include "../Module/multipart_fields.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using testing_support::multipartFields;
using Fields = std::map<std::string, std::string>;

namespace {

class ShopModelTest : public PlatformTest {
protected:
    std::vector<Event> events;
    // Copies the item count at the moment the event arrives. Checking it only after the call could
    // not tell whether the count was stored before or after the listener ran.
    Listener onEvent = makeListener([this](const Event& e) {
        events.push_back(e);
        itemAtEvent = userInfoData().value("item", json());
    });
    json itemAtEvent;

    void SetUp() override {
        PlatformTest::SetUp();
        globals().urlBase = "http://127.0.0.1:8080/side/velmora/";
        // The id is a number here but goes out as the text "12" in the uid field.
        userInfoData() = {{"id", 12}, {"token", "tok-abc"}, {"item", 5}};
        shop_model().addEventListener(onEvent);
    }
};

TEST_F(ShopModelTest, EachCallPostsTheUserAndItsFields) {
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string path;
        Fields fields;
    };
    const Case cases[] = {
        {"consumeInit without argument",
         [] { shop_model().consumeInit(); },
         "item/get_item.php",
         {{"product_id", "2"}, {"token", "tok-abc"}, {"uid", "12"}}},
        {"consumeInit with one",
         [] { shop_model().consumeInit(7); },
         "item/get_item.php",
         {{"product_id", "7"}, {"token", "tok-abc"}, {"uid", "12"}}},
        {"consumeUnmanaged",
         [] { shop_model().consumeUnmanaged(-1, "12-20261223-3", "dt-9"); },
         "item/consume_unmanaged.php",
         {{"product_id", "-1"},
          {"transaction_id", "12-20261223-3"},
          {"deal_token", "dt-9"},
          {"token", "tok-abc"},
          {"uid", "12"}}},
        {"share without type",
         [] { shop_model().share(); },
         "incentive/share.php",
         {{"token", "tok-abc"}, {"uid", "12"}}},
        {"share with type",
         [] { shop_model().share("login_share20261223"); },
         "incentive/share.php",
         {{"type", "login_share20261223"}, {"token", "tok-abc"}, {"uid", "12"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        http->sent.clear();
        c.call();
        ASSERT_EQ(http->sent.size(), 1u);
        EXPECT_EQ(http->sent[0].url, globals().urlBase + c.path);
        EXPECT_EQ(http->sent[0].method, "POST");
        // Compares the whole map, so an extra field fails as well as a missing one. For share
        // without an argument this proves that type is left out.
        EXPECT_EQ(multipartFields(http->sent[0]), c.fields);
        // The request was not answered, so the network is reset before the next row.
        fnetwork().reset();
    }
}

TEST_F(ShopModelTest, AnswersKeepTheItemCountAndBecomeOneEvent) {
    struct Case {
        const char* what;
        std::string answer;
        bool event;
        json phase;  // null: no phase
        json item;   // userInfoData.item when the listener runs
    };
    // Rows start from 5 items, so a 5 in the last column means the answer left the count alone. 0
    // is stored as a real count, -1 is not, and the text "8" is stored as the number 8.
    const Case cases[] = {
        {"count above 0", R"({"result":"success","my_item":3,"consume_count":4,"deal_token":"d"})", true, "success", 3},
        {"count as text", R"({"result":"success","my_item":"8"})", true, "success", 8},
        {"count 0 is the count", R"({"result":"success","my_item":0})", true, "success", 0},
        {"a negative count leaves it", R"({"result":"success","my_item":-1})", true, "success", 5},
        {"no count leaves it", R"({"result":"failure","reason":"Fatal error item is not enough"})", true, "failure", 5},
        {"count that is no number", R"({"result":"success","my_item":"lots"})", true, "success", 5},
        {"no result: no phase", R"({"my_item":2})", true, nullptr, 2},
        {"not JSON", "<html>", false, nullptr, 5},
        {"a list", R"([{"result":"success"}])", false, nullptr, 5},
    };
    const std::pair<std::function<void()>, std::string> calls[] = {
        {[] { shop_model().consumeInit(); }, "shop_model-consumeInit"},
        {[] { shop_model().consumeUnmanaged(-1, "t", "d"); }, "shop_model-consumeUnmanaged"},
        {[] { shop_model().share(); }, "shop_model-share"},
    };
    // The three calls treat answers alike, so they all run through the full table: 3 * 9 = 27
    // rounds.
    for (const auto& [call, name] : calls) {
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            userInfoData()["item"] = 5;
            events.clear();
            // Cleared so that a value from the round before cannot pass as this round's.
            itemAtEvent = nullptr;
            call();
            ASSERT_TRUE(http->respond(200, c.answer));
            ASSERT_EQ(events.size(), c.event ? 1u : 0u);
            if (!c.event) {
                EXPECT_EQ(userInfoData()["item"], 5);
                continue;
            }
            EXPECT_EQ(events[0]["name"], name);
            EXPECT_EQ(events[0].value("phase", json()), c.phase);
            EXPECT_EQ(events[0]["data"], json::parse(c.answer));
            EXPECT_EQ(itemAtEvent, c.item);
        }
    }
}

TEST_F(ShopModelTest, ACallGivenUpOnBringsNoEventAndTakesTheVeilDown) {
    showModal();
    RequestOptions options;
    options.onGiveUp = hideModal;
    shop_model().consumeInit(std::nullopt, options);
    // A status 500 is retried after a delay. Advancing 100 ms past it puts the next try out, so
    // that respond has a request to answer. After kBadStatusLimit bad answers the call is given
    // up.
    for (int i = 0; i < Network::kBadStatusLimit; ++i) {
        ASSERT_TRUE(http->respond(500));
        advance(Network::kBadStatusDelayMs + 100);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(fnetwork().activeCalls(), 0u);
    advance(300);
    EXPECT_FALSE(modalShown());
    EXPECT_EQ(userInfoData()["item"], 5);
}

TEST_F(ShopModelTest, AnAnswerThatIsNoRecordTakesTheVeilDownToo) {
    for (const char* answer : {"", "<html>busy</html>", "[]", "null", "{\"result\":"}) {
        showModal();
        advance(400);
        int unanswered = 0;
        RequestOptions options;
        // Captures locals by reference, which holds because the callback runs within the same
        // round, before unanswered goes out of scope. The counter shows that it runs exactly once.
        options.onGiveUp = [&] {
            ++unanswered;
            hideModal();
        };
        shop_model().share("recover", options);
        ASSERT_TRUE(http->respond(200, answer));
        advance(300);
        EXPECT_EQ(unanswered, 1) << answer;
        EXPECT_FALSE(modalShown()) << answer;
        EXPECT_TRUE(events.empty()) << answer;
    }
}

}  // namespace
