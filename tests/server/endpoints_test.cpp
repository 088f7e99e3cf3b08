// The game endpoints over loopback: users, items, shares, ads, notifications, popups and pages.
#include "server_fixture.hpp"

#include <fstream>

namespace kumori::server::test {
namespace {

using nlohmann::json;

using Endpoints = ServerFixture;

// Registers through the raw call rather than register_user(), so that the whole answer can be
// examined. A second account is then made only to compare its uid and token with the first.
TEST_F(Endpoints, RegisterAnswersAFullProfileWithFreshCredentials) {
    auto j = call("user/register.php", {{"app_ver", "1"},
                                        {"platform", "iPhone OS"},
                                        {"model", "iPhone"},
                                        {"platform_ver", "17.0"},
                                        {"__device_id", "dev-1"}});
    EXPECT_EQ(j["result"], "success");
    EXPECT_EQ(j["type"], "register");
    const json& p = j["profile"];
    // Only the presence of these keys is checked, so their values may change without touching this
    // test. The two values that matter here, item and is_tested, are compared separately below.
    for (const char* key : {"uid", "token", "item", "rare_item", "is_share", "is_review", "is_incentive", "ads_type",
                            "interstitial", "ads_stage", "page_interval", "res_interval", "recover_type", "is_debug",
                            "is_tested", "is_block", "charge_diff"}) {
        EXPECT_TRUE(p.contains(key)) << key;
    }
    EXPECT_EQ(p["item"], 3);
    EXPECT_EQ(p["is_tested"], false);  // any other value would turn tester mode on in the app
    // The token is 64 lowercase hex characters. find_first_not_of returns npos only when no
    // character falls outside the given set, so an uppercase digit would fail here too.
    const std::string token = p["token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

    const Account other = register_user();
    EXPECT_NE(other.uid, p["uid"]);
    EXPECT_NE(other.token, token);
}

TEST_F(Endpoints, InitAnswersTheStoredProfile) {
    // Set before the account is made, so that registration, share and init all fall on the same
    // known day. The share type below carries that day, 20261223, and would be refused if it were
    // too far from the server's clock.
    server_->set_clock(1798027200);  // 2026-12-23 12:00 UTC
    const Account a = register_user();
    share(a, "login_share20261223");
    auto j = call("user/init.php", {{"token", a.token},
                                    {"uid", a.uid},
                                    {"app_ver", "1"},
                                    {"platform", "Android"},
                                    {"model", "Pixel"},
                                    {"platform_ver", "14"},
                                    {"device_id", "dev-1"}});
    EXPECT_EQ(j["result"], "success");
    EXPECT_EQ(j["type"], "init");
    EXPECT_EQ(j["profile"]["uid"], a.uid);
    EXPECT_EQ(j["profile"]["token"], a.token);
    // The 3 items of a new account plus the one granted by the share above. A profile rebuilt from
    // defaults would still say 3.
    EXPECT_EQ(j["profile"]["item"], 4);
    EXPECT_EQ(j["profile"]["charge_diff"], 3600);
}

// Every call that acts for a user refuses a wrong, missing or foreign token the same way.
TEST_F(Endpoints, EveryUserCallRefusesABadToken) {
    const Account a = register_user();
    const Account b = register_user();
    // A deal token in force for a, so the consume calls below lack nothing but valid credentials,
    // and a refusal cannot be blamed on the deal.
    const std::string deal = deal_token(a);
    const std::vector<std::string> endpoints = {"user/init.php", "item/get_item.php", "item/consume_unmanaged.php",
                                                "incentive/share.php"};
    // Each case is sent to each endpoint, 28 calls in all. The shortened token drops the first
    // character and keeps the other 63, so a comparison that accepted a partial match would show
    // up here.
    const std::vector<std::pair<const char*, FieldList>> cases = {
        {"wrong token", {{"token", std::string(64, 'a')}, {"uid", a.uid}}},
        {"token of another user", {{"token", b.token}, {"uid", a.uid}}},
        {"token one letter short", {{"token", a.token.substr(1)}, {"uid", a.uid}}},
        {"no token", {{"uid", a.uid}}},
        {"empty token", {{"token", ""}, {"uid", a.uid}}},
        {"no uid", {{"token", a.token}}},
        {"unknown uid", {{"token", a.token}, {"uid", "nobody"}}},
    };
    for (const auto& endpoint : endpoints) {
        for (const auto& [what, base] : cases) {
            FieldList fields = base;
            // All four endpoints get the same extra fields, whether they use them or not. The
            // transaction id differs per case, and the expected reason shows that the credentials
            // are judged before the deal token or the share type.
            fields.insert(fields.end(), {{"product_id", "-1"},
                                         {"transaction_id", "t-" + std::string(what)},
                                         {"deal_token", deal},
                                         {"type", "x"}});
            auto j = call(endpoint, fields);
            // result is the string "success" or the boolean false, never the string "false". The
            // json comparison also compares the kind of value, so an answer with a text instead of
            // the boolean fails.
            EXPECT_EQ(j["result"], false) << endpoint << ": " << what;
            EXPECT_EQ(j["reason"], "invalid token") << endpoint << ": " << what;
            EXPECT_FALSE(j.contains("my_item")) << endpoint << ": " << what;
        }
    }
    // Nothing was spent or granted.
    auto j = call("item/get_item.php", {{"token", a.token}, {"uid", a.uid}});
    EXPECT_EQ(j["my_item"], 3);
    EXPECT_EQ(j["consume_count"], 0);
}

// Follows one account from 3 items to 1, handing the deal token of each successful answer on to
// the next spend, with refused attempts in between.
TEST_F(Endpoints, ConsumeSpendsOneItemPerDealToken) {
    const Account a = register_user();
    auto g = call("item/get_item.php", {{"token", a.token}, {"uid", a.uid}, {"product_id", "2"}});
    EXPECT_EQ(g["result"], "success");
    EXPECT_EQ(g["my_item"], 3);
    EXPECT_EQ(g["consume_count"], 0);

    auto c1 = consume(a, g["deal_token"], "tx-1");
    EXPECT_EQ(c1["result"], "success");
    EXPECT_EQ(c1["my_item"], 2);
    EXPECT_EQ(c1["consume_count"], 1);
    // Asserted rather than expected, since the value is passed on as a string below and a null
    // would throw there instead of giving a clear failure.
    ASSERT_TRUE(c1["next_deal_token"].is_string());
    EXPECT_NE(c1["next_deal_token"], g["deal_token"]);

    // The spent deal token, or a used transaction id with the next token, buys nothing.
    auto again = consume(a, g["deal_token"], "tx-2");
    EXPECT_EQ(again["result"], false);
    EXPECT_EQ(again["reason"], "Fatal error already purchased");
    EXPECT_EQ(again["my_item"], 2);
    // The deal token is the current one here and only the transaction id is old, so this refusal
    // comes from the id alone. The call before it had the opposite mix: an old token with a new
    // id.
    auto reused = consume(a, c1["next_deal_token"], "tx-1");
    EXPECT_EQ(reused["reason"], "Fatal error already purchased");
    EXPECT_EQ(reused["my_item"], 2);

    // A refusal keeps the current token usable.
    auto c2 = consume(a, c1["next_deal_token"], "tx-2");
    EXPECT_EQ(c2["result"], "success");
    EXPECT_EQ(c2["my_item"], 1);
    EXPECT_EQ(c2["consume_count"], 2);
}

// The client posts a call again when the answer was lost: the repeat gets the spend's answer, not a refusal.
TEST_F(Endpoints, ARepeatedSpendIsAnsweredAgainWithoutSpending) {
    const Account a = register_user();
    const std::string deal = deal_token(a);
    auto first = consume(a, deal, "tx-1");
    ASSERT_EQ(first["result"], "success");
    // Both the deal token and the transaction id are those of the last spend. That pairing is what
    // marks a repeat; with only one of them matching, the call is refused as already purchased.
    auto repeat = consume(a, deal, "tx-1");
    EXPECT_EQ(repeat["result"], "success");
    EXPECT_FALSE(repeat.contains("reason"));
    EXPECT_EQ(repeat["my_item"], 2);
    EXPECT_EQ(repeat["consume_count"], 1);
    EXPECT_EQ(repeat["next_deal_token"], first["next_deal_token"]);
    // The ledger starts at 3 with the registration, so 2 means one spend was booked. The answers
    // alone could not show a second entry hidden behind a repeated reply.
    EXPECT_EQ(storage_->ledger_sum(a.uid), 2);

    // Once a later spend went through, the old one is only a used transaction.
    ASSERT_EQ(consume(a, first["next_deal_token"], "tx-2")["result"], "success");
    EXPECT_EQ(consume(a, deal, "tx-1")["reason"], "Fatal error already purchased");
    EXPECT_EQ(storage_->ledger_sum(a.uid), 1);
}

// The charge screen asks for the items each time it opens, maybe on two devices of one player: every ask
// answers the token in force until a spend replaces it, and a spent token buys nothing more.
TEST_F(Endpoints, ADealTokenStaysUntilASpendRetiresIt) {
    const Account a = register_user();
    const std::string first = deal_token(a);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(deal_token(a), first);
    EXPECT_EQ(deal_token(a), first);
    // An empty token and one with a character too many get the same reason as a spent one. Neither
    // call uses up tx-1, which is spent for real just below.
    EXPECT_EQ(consume(a, "", "tx-1")["reason"], "Fatal error already purchased");
    EXPECT_EQ(consume(a, first + "0", "tx-1")["reason"], "Fatal error already purchased");

    auto spent = consume(a, first, "tx-1");
    ASSERT_EQ(spent["result"], "success");
    // Asking for the items again must give the very token that the spend handed out, so a client
    // that lost the answer can still go on from get_item.
    const std::string next = deal_token(a);
    EXPECT_EQ(next, spent["next_deal_token"]);
    EXPECT_NE(next, first);
    // The other device, still on the spent token, is refused and asks again.
    EXPECT_EQ(consume(a, first, "tx-2")["reason"], "Fatal error already purchased");
    EXPECT_EQ(deal_token(a), next);
    EXPECT_EQ(consume(a, next, "tx-2")["result"], "success");
    EXPECT_EQ(storage_->ledger_sum(a.uid), 1);
}

TEST_F(Endpoints, AConsumeWithoutATransactionIdIsRefusedAndTheDealTokenStays) {
    const Account a = register_user();
    const std::string deal = deal_token(a);
    // The transaction id is empty in the first form and absent in the second, and both must be
    // treated alike. The fields are written out by hand because the second form leaves one out
    // altogether.
    for (const FieldList& fields :
         {FieldList{
              {"token", a.token}, {"uid", a.uid}, {"product_id", "-1"}, {"transaction_id", ""}, {"deal_token", deal}},
          FieldList{{"token", a.token}, {"uid", a.uid}, {"product_id", "-1"}, {"deal_token", deal}}}) {
        auto j = call("item/consume_unmanaged.php", fields);
        EXPECT_EQ(j["result"], false);
        EXPECT_EQ(j["reason"], "Fatal error already purchased");
        EXPECT_EQ(j["my_item"], 3);
    }
    // The same deal token still works after two refusals, and the ledger shows 3 - 1 = 2, so
    // neither refusal booked anything.
    auto ok = consume(a, deal, "tx-1");
    EXPECT_EQ(ok["result"], "success");
    EXPECT_EQ(ok["my_item"], 2);
    EXPECT_EQ(storage_->ledger_sum(a.uid), 2);
}

TEST_F(Endpoints, ConsumeNeverGoesBelowZero) {
    // Needed for the share further down: its type carries the time 202612231200, which has to lie
    // near the server's clock to be granted.
    server_->set_clock(1798027200);  // 2026-12-23 12:00 UTC
    const Account a = register_user();
    std::string deal = deal_token(a);
    for (int i = 0; i < 3; ++i) {
        auto c = consume(a, deal, "tx-" + std::to_string(i));
        ASSERT_EQ(c["result"], "success");
        // Each spend retires its token, so the loop has to carry the new one along. Without this
        // line the second round would be refused as already purchased instead of taking the count
        // from 3 to 0.
        deal = c["next_deal_token"];
    }
    auto empty = consume(a, deal, "tx-3");
    // Running out of items has its own reason, and the answer still names the token in force. The
    // deal is not retired, so the client can finish the same purchase once it has an item.
    EXPECT_EQ(empty["result"], false);
    EXPECT_EQ(empty["reason"], "Fatal error item is not enough");
    EXPECT_EQ(empty["my_item"], 0);
    EXPECT_EQ(empty["next_deal_token"], deal);

    // An item granted later is spent with the same deal token and transaction id.
    ASSERT_EQ(share(a, "success-3-202612231200-7")["result"], "success");
    auto c = consume(a, deal, "tx-3");
    EXPECT_EQ(c["result"], "success");
    EXPECT_EQ(c["my_item"], 0);
    EXPECT_EQ(storage_->ledger_sum(a.uid), 0);
}

TEST_F(Endpoints, ShareGrantsOnceForEachType) {
    server_->set_clock(1798027200);  // 2026-12-23 12:00 UTC
    const Account a = register_user();
    const Account b = register_user();
    // The account goes from 3 to 4 with this share, stays at 4 when the same type is sent again,
    // and reaches 5 with the type of the next day.
    auto first = share(a, "login_share20261223");
    EXPECT_EQ(first["result"], "success");
    EXPECT_EQ(first["my_item"], 4);
    auto second = share(a, "login_share20261223");
    EXPECT_NE(second["result"], "success");
    EXPECT_EQ(second["my_item"], 4);
    EXPECT_EQ(share(a, "login_share20261224")["my_item"], 5);
    // Another user's share of the same type is their own.
    EXPECT_EQ(share(b, "login_share20261223")["result"], "success");

    // Without a type: one grant as well.
    auto untyped = call("incentive/share.php", {{"token", a.token}, {"uid", a.uid}});
    EXPECT_EQ(untyped["result"], "success");
    EXPECT_NE(call("incentive/share.php", {{"token", a.token}, {"uid", a.uid}})["result"], "success");
    // 3 items at registration, two login shares and one untyped share make 6. The two repeats
    // added nothing, and neither did the share of b, which is booked to its own account.
    EXPECT_EQ(storage_->ledger_sum(a.uid), 6);
}

// A script that makes up share types earns no more than the game could: only the types the game sends, a
// login share for a day near today, and one reply's share per reply (each reply waits out a 4-second draw).
TEST_F(Endpoints, SharesEarnOnlyAsTheGameCan) {
    // Kept in a variable because the test moves the clock forward by hand later on, and the reply
    // shares depend on the time that has passed.
    std::int64_t now = 1798027200;  // 2026-12-23 12:00 UTC
    server_->set_clock(now);
    const Account a = register_user();
    // The baseline is read after registration, so earned() counts shares alone and leaves out the
    // 3 items the account begins with.
    const std::int64_t start = storage_->ledger_sum(a.uid);
    const auto earned = [&] { return storage_->ledger_sum(a.uid) - start; };

    // Many entries break just one rule: 20261301 has a month 13, 20270101 lies nine days ahead,
    // 202612231260 has a minute 60, and the middle numbers 0 and 19 fall just outside the 1 to 18
    // used below. Others have a misspelt prefix, a leading zero, a missing part or a trailing
    // hyphen.
    for (const char* made_up : {"x", "login_share", "login_share2026122", "login_share20261301", "login_share20270101",
                                "success-", "success-3", "success-3-202612231200", "success-0-202612231200-5",
                                "success-19-202612231200-5", "success-3-202612231200-0", "success-3-202612231200-1001",
                                "success-3-202612231260-5", "success-3-202701051200-5", "succes-3-202612231200-5",
                                "failure-03-202612231200-5", "success-3-202612231200-5-"}) {
        SCOPED_TRACE(made_up);
        auto answer = share(a, made_up);
        EXPECT_EQ(answer["result"], false);
        EXPECT_EQ(answer["my_item"], 3);
    }
    EXPECT_EQ(earned(), 0);

    // Fifty reply shares at once, each of its own type: one reply's worth.
    std::vector<std::thread> threads;
    // i % 18 + 1 keeps the middle number within 1 to 18 (17 gives 18, 18 gives 1), while the last
    // number, i itself, makes each type unique. The once-per-type rule therefore cannot stop any
    // of them, and only the wait between replies can.
    for (int i = 1; i <= 50; ++i) {
        threads.emplace_back(
            [&, i] { share(a, "success-" + std::to_string(i % 18 + 1) + "-202612231159-" + std::to_string(i)); });
    }
    // All threads must be joined before the ledger is read, or shares still under way would be
    // missed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(earned(), 1);

    // The next reply's share, once a draw's time has passed; a login share for today or a neighbouring day.
    EXPECT_EQ(share(a, "failure-4-202612231200-7")["result"], false);
    // The same type passes after 4 seconds, so the refusal just before did not mark it as used.
    // Sent a third time it is refused again, now because it has been granted.
    server_->set_clock(now += 4);
    EXPECT_EQ(share(a, "failure-4-202612231200-7")["result"], "success");
    EXPECT_EQ(share(a, "failure-4-202612231200-7")["result"], false);
    EXPECT_EQ(share(a, "login_share20261222")["result"], "success");
    EXPECT_EQ(share(a, "login_share20261224")["result"], "success");
    EXPECT_EQ(share(a, "login_share20261220")["result"], false);
    // One from the fifty, one from the later reply and two login shares make 4. The login shares
    // are granted without moving the clock, so they do not wait for the reply interval.
    EXPECT_EQ(earned(), 4);
}

// Each thread brings its own transaction id, so the shared deal token is the one thing they
// compete for, and nothing can pass as a repeat of the winning call.
TEST_F(Endpoints, ManyThreadsWithOneDealTokenSpendOnce) {
    const Account a = register_user();
    const std::string deal = deal_token(a);
    constexpr int kThreads = 24;
    // Sized up front and never resized, so each thread can write its own element without a lock.
    // The main thread reads them only after the joins.
    std::vector<json> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // An exception that leaves a thread function ends the whole test program through
            // std::terminate, so it is turned into an ordinary failure here.
            try {
                answers[i] = consume(a, deal, "tx-" + std::to_string(i));
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    int successes = 0;
    for (const auto& j : answers) {
        if (j.is_null()) continue;  // reported above
        if (j["result"] == "success") {
            ++successes;
        } else {
            EXPECT_EQ(j["reason"], "Fatal error already purchased");
        }
        // A refused thread may see 3 or 2, depending on whether it was answered before or after
        // the winning spend. Anything lower would mean that a second spend went through.
        EXPECT_GE(j["my_item"].get<int>(), 2);
    }
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(call("item/get_item.php", {{"token", a.token}, {"uid", a.uid}})["my_item"], 2);
}

TEST_F(Endpoints, RacingSpendersNeverOverdraw) {
    const Account a = register_user();
    constexpr int kThreads = 8;
    // Counted from all threads at once, hence atomic; the plain reads come after the joins.
    std::atomic<int> successes{0};
    std::atomic<int> negative{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            try {
                // Each spend retires the token the others were given, so spend until the server says the items are gone.
                for (int round = 0; round < 200; ++round) {
                    // The transaction id is unique per thread and round. If ids were shared, a
                    // success answered again as a repeat could be counted twice, and a refusal
                    // could come from the id instead of the token.
                    auto j = consume(a, deal_token(a), "tx-" + std::to_string(i) + "-" + std::to_string(round));
                    if (j["result"] == "success") ++successes;
                    if (j["my_item"].get<int>() < 0) ++negative;
                    // On an answer without a reason, operator[] adds a null, which equals no
                    // string, so the thread goes on after its own success.
                    if (j["reason"] == "Fatal error item is not enough") break;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(successes.load(), 3);
    EXPECT_EQ(negative.load(), 0);
    // The ledger and the item count stored with the user are separate figures, and both must
    // arrive at 0. A race that updated only one of them would show as a difference here.
    EXPECT_EQ(storage_->ledger_sum(a.uid), 0);
    EXPECT_EQ(storage_->find_user(a.uid)->item, 0);
}

// Sent without uid or token: this endpoint serves callers that have no account. The stages are
// numbers and hidden_wall is a real boolean, so texts in their place would fail the comparisons.
TEST_F(Endpoints, AdsInitAnswersTheSlotAssignment) {
    auto j = call("ads/init.php",
                  {{"platform", "Android"}, {"language", "ja"}, {"height", "1136"}, {"ver", "1"}, {"login_num", "42"}});
    EXPECT_EQ(j["result"], "success");
    EXPECT_TRUE(j["ads"].is_array());
    EXPECT_EQ(j["ads_stage"], 0);
    EXPECT_EQ(j["interstitial_stage"], 0);
    EXPECT_EQ(j["ads_switch"], "banner");
    EXPECT_EQ(j["hidden_wall"], false);
    EXPECT_TRUE(j["share"].is_object());
}

TEST_F(Endpoints, NotificationInitKeepsAKnownInstall) {
    auto first = call("notification/init.php", {{"platform", "Android"}, {"language", "ja"}, {"app_ver", "1"}});
    // The id is sent back in the next call, so the test stops here if there is none.
    ASSERT_TRUE(first["id"].is_string());
    EXPECT_EQ(first["recovery"], true);
    EXPECT_TRUE(first["tags"].is_object());
    EXPECT_TRUE(first["alert"].contains("charge"));
    auto again = call("notification/init.php",
                      {{"platform", "Android"}, {"language", "ja"}, {"app_ver", "1"}, {"id", first["id"]}});
    EXPECT_EQ(again["id"], first["id"]);
    // An id the server did not hand out is not adopted. The caller gets a new one, which also must
    // not be the id of the first install.
    auto unknown = call("notification/init.php", {{"platform", "Android"}, {"id", "made-up"}});
    EXPECT_NE(unknown["id"], "made-up");
    EXPECT_NE(unknown["id"], first["id"]);
}

TEST_F(Endpoints, PagesAreJapaneseHtmlAndEscapeWhatTheyEcho) {
    auto c = client();
    for (const char* page : {"sc.php", "store.php", "line.php?line_message=x"}) {
        auto res = c.Get(std::string(kBasePath) + page);
        // The result of a request tests false when no answer came at all. It has to be asserted
        // before the arrow is used, since there is no response to look into otherwise.
        ASSERT_TRUE(res) << page;
        EXPECT_EQ(res->status, 200) << page;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << page;
        EXPECT_NE(res->body.find("<html lang=\"ja\">"), std::string::npos) << page;
    }
    // "<script>alert('x')</script>あ" percent-encoded in the query.
    auto res =
        c.Get(std::string(kBasePath) + "line.php?line_message=%3Cscript%3Ealert(%27x%27)%3C%2Fscript%3E%E3%81%82%22");
    ASSERT_TRUE(res);
    // Searches the whole body, so the page's own markup must not contain a bare script tag either,
    // or this check fails for a reason unrelated to the echoed text.
    EXPECT_EQ(res->body.find("<script>"), std::string::npos);
    EXPECT_NE(res->body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;あ&quot;"), std::string::npos);
    // The message is echoed a second time inside a link, percent-encoded instead of HTML-escaped.
    // The request sent the parentheses as they are and the link has %28 and %29, so the link is
    // encoded anew from the decoded text and not copied from the query.
    EXPECT_NE(res->body.find("line://msg/text/%3Cscript%3Ealert%28%27x%27%29%3C%2Fscript%3E%E3%81%82%22"),
              std::string::npos);
}

TEST_F(Endpoints, ReviewPictureIsMissingWithoutAFile) {
    auto res = client().Get(std::string(kBasePath) + "assets/review.jpg");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(Endpoints, UnknownPathsAreNotFound) {
    auto c = client();
    auto get = c.Get("/side/velmora/nothing.php");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
    // sc.php is a page under the base path, as the test of the pages shows. At the root it must
    // not exist, so the base path is a required part of the address.
    auto outside = c.Get("/sc.php");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 404);
}

// Without public_base_url, ad addresses, popup links and popup texts name the bound address.
class BoundLinks : public ServerFixture {
protected:
    // The texts use {base} because the port is known only once the server is bound, which is after
    // this configuration is written.
    void configure(Config& c) override {
        c.ads = json::array({{{"type", "footer"}, {"url", "{base}ads.php?slot=footer"}}});
        c.popups = {{"hello", json::array({{{"type", "image"}, {"normalImage", "{base}assets/review.jpg"}}})}};
        // In order: a name for the campaign, the endpoints whose answers carry it, a popup name or
        // full URL, an ads_type (empty for none), and whether each user gets it only once.
        c.campaigns.push_back({"hello", {"user/register.php"}, "hello", "", false});
    }
};

TEST_F(BoundLinks, LinksPointAtTheBoundAddressWhateverTheHostHeaderSays) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/side/velmora/";
    EXPECT_EQ(server_->base_url(), base);
    // The last of these begins with the bound address, so a check that compared only the start of
    // the Host header would be caught as well.
    for (const char* host : {"evil.example", "evil.example:80", "127.0.0.1.evil.example"}) {
        auto c = client();
        const httplib::Headers headers = {{"Host", host}};
        // Posts directly, as the Host header has to be set for each request. It throws on a
        // missing answer because ASSERT macros work only in functions that return void, and this
        // one returns the json.
        auto post = [&](const std::string& endpoint, const FieldList& fields) {
            auto res = c.Post(std::string(kBasePath) + endpoint, headers, app_body(fields),
                              std::string("multipart/form-data; boundary=") + kBoundary);
            if (!res) throw std::runtime_error("no answer");
            return json::parse(res->body);
        };
        // The three checks cover the three ways an address gets out: a placeholder in an ad, a
        // link built from a popup name, and a placeholder inside the popup's own description.
        EXPECT_EQ(post("ads/init.php", {{"platform", "Android"}})["ads"][0]["url"], base + "ads.php?slot=footer")
            << host;
        EXPECT_EQ(post("user/register.php", {{"platform", "Android"}})["remote_popup"], base + "popup/hello") << host;
        EXPECT_EQ(post("popup/hello", {{"width", "640"}})[0]["normalImage"], base + "assets/review.jpg") << host;
    }
}

// Registration and install calls from one address, over their bucket.
class RegisterRate : public ServerFixture {
protected:
    // One call a minute with room for two at once, and loopback counted like any other address.
    // The tests connect over loopback, so with true as the last value nothing would be refused.
    void configure(Config& c) override { c.register_rate = {1, 2, false}; }
};

TEST_F(RegisterRate, EachUnauthenticatedCallHasItsBucketPerAddress) {
    const FieldList reg = {{"app_ver", "1"}, {"platform", "Android"}};
    const FieldList install = {{"platform", "Android"}, {"language", "ja"}, {"app_ver", "1"}};
    json first;
    // The first endpoint empties its bucket before the second is tried. That the second still gets
    // two successes shows that the buckets are not shared between endpoints.
    for (const auto& [endpoint, fields] : {std::pair{"user/register.php", reg}, {"notification/init.php", install}}) {
        // The first registration is kept because its uid and token are needed after the loop, when
        // the bucket is empty and no further account could be made.
        if (first.is_null())
            first = call(endpoint, fields);
        else
            EXPECT_EQ(call(endpoint, fields)["result"], "success") << endpoint;
        EXPECT_EQ(call(endpoint, fields)["result"], "success") << endpoint;
        // post_raw gives access to the status and headers, which call() does not return. The 60
        // seconds of Retry-After match the refill of one call a minute.
        auto res = post_raw(endpoint, app_body(fields), std::string("multipart/form-data; boundary=") + kBoundary);
        EXPECT_EQ(res.status, 429) << endpoint;
        EXPECT_EQ(json::parse(res.body)["reason"], "too many requests") << endpoint;
        EXPECT_EQ(res.get_header_value("Retry-After"), "60") << endpoint;
    }
    // Other calls are not counted.
    EXPECT_EQ(call("user/init.php", {{"token", first["profile"]["token"]}, {"uid", first["profile"]["uid"]}})["result"],
              "success");
    EXPECT_EQ(call("ads/init.php", {{"platform", "Android"}})["result"], "success");
}

class RegisterRateLoopbackExempt : public ServerFixture {
protected:
    void configure(Config& c) override { c.register_rate = {1, 1, true}; }
};

TEST_F(RegisterRateLoopbackExempt, LoopbackIsNotCounted) {
    // Five registrations against a bucket that holds one. Without the exemption in configure() the
    // second would already be refused.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(register_user().token.size(), 64u);
}

// Operator settings: a campaign, a popup, the review picture and a fixed public URL.
class Campaigns : public ServerFixture {
protected:
    void configure(Config& c) override {
        picture_ = (dir_.path() / "review.jpg").string();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the server can be asked for it. The length 13 is 4 bytes, 7 letters and
        // 2 bytes.
        std::ofstream(picture_, std::ios::binary) << std::string("\xff\xd8\xff\xe0picture\xff\xd9", 13);
        c.review_image = picture_;
        c.public_base_url = "http://game.example/side/velmora/";
        c.popups = {{"hello", json::array({{{"type", "image"}, {"normalImage", "{base}assets/review.jpg"}}})}};
        c.ads =
            json::array({{{"type", "interstitial"}, {"service", "tavik"}, {"url", "{base}ads.php?slot=interstitial"}}});
        c.campaigns.push_back({"hello-once", {"user/init.php"}, "hello", "", true});
        c.campaigns.push_back(
            {"every-item-call", {"item/get_item.php"}, "https://other.example/p.json", "interstitial", false});
        // With no refresh interval, content stored by another server shows in the very next call.
        // The test with a second server depends on this.
        c.content_refresh_ms = 0;
    }
    std::string picture_;
};

TEST_F(Campaigns, PopupIsAttachedOncePerUser) {
    const Account a = register_user();
    const FieldList init = {{"token", a.token}, {"uid", a.uid}};
    auto first = call("user/init.php", init);
    EXPECT_EQ(first["remote_popup"], "http://game.example/side/velmora/popup/hello");
    // The campaign's ads_type is empty, and an empty one is left out of the answer rather than
    // sent as an empty text.
    EXPECT_FALSE(first.contains("ads_type"));
    EXPECT_FALSE(call("user/init.php", init).contains("remote_popup"));

    // This campaign is not limited to once per user, so both rounds must carry it. Its popup is a
    // full URL and is passed on unchanged, while a popup name is turned into a link.
    for (int i = 0; i < 2; ++i) {
        auto g = call("item/get_item.php", init);
        EXPECT_EQ(g["remote_popup"], "https://other.example/p.json");
        EXPECT_EQ(g["ads_type"], "interstitial");
    }
    // A refused call carries no campaign.
    auto refused = call("item/get_item.php", {{"token", "bad"}, {"uid", a.uid}});
    EXPECT_FALSE(refused.contains("remote_popup"));
    EXPECT_FALSE(call("user/register.php", {{"platform", "Android"}}).contains("remote_popup"));
}

TEST_F(Campaigns, PopupDescriptionIsServedAtItsUrl) {
    auto j = call("popup/hello", {{"width", "640"}, {"height", "1136"}, {"platform", "Android"}});
    ASSERT_TRUE(j.is_array());
    EXPECT_EQ(j[0]["normalImage"], "http://game.example/side/velmora/assets/review.jpg");
    auto missing =
        post_raw("popup/nope", app_body({{"width", "640"}}), std::string("multipart/form-data; boundary=") + kBoundary);
    EXPECT_EQ(missing.status, 404);
}

// A second server on the same database (another process) starts with other popups and campaigns: from then on
// both serve those. A stored document that does not read keeps the content in force.
TEST_F(Campaigns, TheServerStartedLastSetsThePopupsAndCampaignsOfEveryServer) {
    Config later = Config::defaults();
    later.popups = {{"later", json::array({{{"type", "text"}, {"text", "later"}}})}};
    later.campaigns.push_back({"later-once", {"user/init.php"}, "later", "", true});
    // Constructing the server is enough to store its content; no request is ever sent to it. The
    // calls below all go to the fixture's server, which has to pick up the change from the shared
    // storage.
    GameServer second(later, *storage_);

    const Account a = register_user();
    const FieldList init = {{"token", a.token}, {"uid", a.uid}};
    // The popup comes from the second server's configuration, but the link still begins with the
    // public URL of the server that answers.
    EXPECT_EQ(call("user/init.php", init)["remote_popup"], "http://game.example/side/velmora/popup/later");
    // The fixture's own campaign for this endpoint is gone, so the new content replaces the old as
    // a whole and is not merged with it. The same holds for popup/hello below.
    EXPECT_FALSE(call("item/get_item.php", init).contains("remote_popup"));
    EXPECT_EQ(call("popup/later", {{"width", "640"}})[0]["text"], "later");
    const std::string form = std::string("multipart/form-data; boundary=") + kBoundary;
    EXPECT_EQ(post_raw("popup/hello", app_body({{"width", "640"}}), form).status, 404);

    std::int64_t id = 100;
    // Three ways of failing to read: no JSON at all, JSON that is not an object, and an object
    // with a field of the wrong type. Each must leave popup/later being served.
    for (const char* broken : {"not json", "[]", R"({"campaigns": 3})"}) {
        ASSERT_TRUE(
            storage_->transact({{"INSERT INTO content_versions (id, body, author, note, created_at)"
                                 " VALUES ($1, $2, 'test', '', 0)",
                                 {id++, std::string(broken)}}}));
        EXPECT_EQ(call("popup/later", {{"width", "640"}})[0]["text"], "later") << broken;
    }
}

TEST_F(Campaigns, ConfigTextsPointAtThePublicUrl) {
    auto j = call("ads/init.php", {{"platform", "Android"}});
    EXPECT_EQ(j["ads"][0]["url"], "http://game.example/side/velmora/ads.php?slot=interstitial");
}

TEST_F(Campaigns, ReviewPictureIsTheConfiguredFile) {
    auto res = client().Get(std::string(kBasePath) + "assets/review.jpg");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
    // Compared byte for byte with what configure() wrote, so any text conversion on the way would
    // show.
    EXPECT_EQ(res->body, std::string("\xff\xd8\xff\xe0picture\xff\xd9", 13));
}

// Two once-per-user popups on one endpoint: the second waits for the next answer instead of being spent unseen.
class QueuedCampaigns : public ServerFixture {
protected:
    void configure(Config& c) override {
        // The descriptions can stay empty, since only the links to them are checked.
        c.popups = {{"first", json::array()}, {"second", json::array()}};
        c.campaigns.push_back({"first-once", {"user/init.php"}, "first", "", true});
        c.campaigns.push_back({"second-once", {"user/init.php"}, "second", "", true});
    }
};

TEST_F(QueuedCampaigns, ACrowdedOutPopupComesWithTheNextAnswer) {
    const Account a = register_user();
    const FieldList init = {{"token", a.token}, {"uid", a.uid}};
    const std::string popups = "http://127.0.0.1:" + std::to_string(port_) + "/side/velmora/popup/";
    // An answer has room for one popup, and the campaigns take their turn in the order they were
    // configured. The second counts as shown only when it is really sent, so it comes with the
    // second call and the third has none.
    EXPECT_EQ(call("user/init.php", init)["remote_popup"], popups + "first");
    EXPECT_EQ(call("user/init.php", init)["remote_popup"], popups + "second");
    EXPECT_FALSE(call("user/init.php", init).contains("remote_popup"));
}

}  // namespace
}  // namespace kumori::server::test
