/*
 * Tests the multipart form builder, the retrying request client, its popup variant networkRequest2
 * and the black touch filter. A call puts a request into the fake transport, the test answers it
 * by status and body, and advance() moves the clock through the retry pauses. The outcome then
 * shows in the fixture's answers and gaveUp, in the open alerts or the connection panel, and in
 * what was sent. A status of -1 stands for no answer and is counted apart from error statuses.
 * Answers from the game server's own origin can also change the account or open popups, after the
 * listener has run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Model/user_model.hpp"
#include "Module/account.hpp"
#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/network/multipart.hpp"
#include "Module/network/network.hpp"
#include "Module/veil.hpp"
#include "Widget/remote_popup.hpp"
#include "Module/multipart_fields.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using testing_support::headerValue;
using testing_support::multipartFields;

namespace {

// ---------------------------------------------------------------- multipart

class MultipartTest : public PlatformTest {};

// Ends with the blank line after which the value starts. It has no leading line break, because the
// piece before it brings its own.
std::string disposition(const std::string& b, const std::string& name) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
}

TEST_F(MultipartTest, BoundaryIsShaHexAndFollowsTheSeed) {
    MultipartFormData a;
    // 45 characters are the 5 of "MPFD-" and 40 hex digits.
    ASSERT_EQ(a.boundary().size(), 45u);
    EXPECT_EQ(a.boundary().substr(0, 5), "MPFD-");
    EXPECT_EQ(a.boundary().find_first_not_of("0123456789abcdef", 5), std::string::npos);

    MultipartFormData b;
    EXPECT_NE(a.boundary(), b.boundary());

    // The boundary is drawn from the program's generator. Getting the first boundary back counts
    // on the fixture having left the generator in this same seeded state when a was made.
    platform::Random::get().seed(1);
    MultipartFormData again;
    EXPECT_EQ(again.boundary(), a.boundary());
}

// The expected body is kept as pieces because the boundary is not known until the form exists.
// Fields are a list of pairs, since a JSON object would sort them and lose the order under test.
struct BodyCase {
    const char* what;
    std::vector<std::pair<std::string, nlohmann::json>> fields;
    // "#name": the field's boundary and disposition lines; "END": the closing
    // boundary; anything else literally.
    std::vector<std::string> pieces;
};

// With boundary B, the pieces "#a", "pq", "END" become the opening line --B, the disposition of a,
// a blank line, pq, and then --B-- on a line of its own. END brings the line break before the
// closing boundary, so the last value is written without one.
std::string expand(const BodyCase& c, const std::string& b) {
    std::string out;
    for (const auto& p : c.pieces) {
        if (!p.empty() && p[0] == '#')
            out += disposition(b, p.substr(1));
        else if (p == "END")
            out += "\r\n--" + b + "--\r\n";
        else
            out += p;
    }
    return out;
}

// Line breaks are handled differently in the last field. In earlier fields each of LF, CR and LF
// CR becomes one CR LF, and the value gets another after it: "x\ny" is sent as "x\r\ny\r\n". In
// the last field an existing CR LF disappears while a lone LF becomes CR LF.
TEST_F(MultipartTest, BodyByteForByte) {
    const BodyCase cases[] = {
        {"no fields", {}, {"\r\n\r\n", "END"}},
        {"two fields in order",
         {{"app_ver", 1}, {"platform", "Android"}},
         {"\r\n\r\n", "#app_ver", "1\r\n", "#platform", "Android", "END"}},
        {"lone LF in a field that is not the last",
         {{"a", "x\ny"}, {"b", "z"}},
         {"\r\n\r\n", "#a", "x\r\ny\r\n", "#b", "z", "END"}},
        {"CR LF removed from the last field", {{"a", "p\r\nq"}}, {"\r\n\r\n", "#a", "pq", "END"}},
        {"lone LF in the last field becomes CR LF", {{"a", "p\nq"}}, {"\r\n\r\n", "#a", "p\r\nq", "END"}},
        {"value ending in LF keeps a blank line",
         {{"a", "v\n"}, {"b", "w"}},
         {"\r\n\r\n", "#a", "v\r\n\r\n", "#b", "w", "END"}},
        {"LF CR is one break, LF LF and CR CR are two",
         {{"a", "1\n\r2\n\n3\r\r4"}, {"b", ""}},
         {"\r\n\r\n", "#a", "1\r\n2\r\n\r\n3\r\n\r\n4\r\n", "#b", "", "END"}},
        {"numbers: whole, fraction, 14 significant digits",
         {{"w", 1136}, {"h", 1136.5}, {"third", 1.0 / 3}, {"big", 1e20}, {"neg", -2}},
         {"\r\n\r\n", "#w", "1136\r\n", "#h", "1136.5\r\n", "#third", "0.33333333333333\r\n", "#big", "1e+20\r\n",
          "#neg", "-2", "END"}},
        {"names and values are not escaped", {{"k\"y", "a&b=c"}}, {"\r\n\r\n", "#k\"y", "a&b=c", "END"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MultipartFormData form;
        for (const auto& [k, v] : c.fields) form.addField(k, v);
        // The body has to be built first, because getHeaders reports its length and aborts without
        // it.
        std::string body = form.getBody();
        EXPECT_EQ(body, expand(c, form.boundary()));

        const auto& headers = form.getHeaders();
        // Stops the test here on a wrong count, since the lines below index the list.
        ASSERT_EQ(headers.size(), 3u);
        EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"MIME-Version", "1.0"}));
        EXPECT_EQ(headers[1].first, "Content-Type");
        EXPECT_EQ(headers[1].second, "multipart/form-data; boundary=" + form.boundary());
        EXPECT_EQ(headers[2].first, "Content-Length");
        EXPECT_EQ(headers[2].second, std::to_string(body.size()));
    }
}

// The text has 9 characters of 3 bytes each in UTF-8, so a count of characters would come out 18
// too low.
TEST_F(MultipartTest, ContentLengthCountsBytesNotCharacters) {
    MultipartFormData form;
    form.addField("msg", "このアプリ面白い！");
    std::string body = form.getBody();
    EXPECT_EQ(form.getHeaders().back().second, std::to_string(body.size()));
    EXPECT_NE(body.find("このアプリ面白い！"), std::string::npos);
}

// Without a body there is no length to report, so the call aborts instead of sending a wrong one.
TEST_F(MultipartTest, HeadersBeforeBodyIsAProgrammingError) {
    MultipartFormData form;
    EXPECT_DEATH(form.getHeaders(), "getHeaders before getBody");
}

// ---------------------------------------------------------- request client

class NetworkTest : public PlatformTest {
protected:
    // One entry for each event that reaches a listener; attempts that are retried leave nothing
    // here.
    std::vector<NetworkEvent> answers;
    std::vector<std::string> order;  // listener and popup calls as they happen
    // Calls that ended without an answer, counted through onGiveUp.
    int gaveUp = 0;

    void SetUp() override {
        PlatformTest::SetUp();
        // The origin of this address decides whose answers may act on the account and the popups.
        globals().urlBase = "http://127.0.0.1:8080/side/velmora/";
    }

    // Adds one "?" for each popup already shown, so a popup that comes too early spoils the
    // expected order.
    NetworkListener listener() {
        return [this](const NetworkEvent& e) {
            answers.push_back(e);
            order.push_back("listener");
            order.insert(order.end(), popupCalls().size(), "?");  // popups already shown: wrong
        };
    }
    // A call made without these options can still give up, but gaveUp does not count it.
    RequestOptions options() {
        RequestOptions o;
        o.onGiveUp = [this] { ++gaveUp; };
        return o;
    }
    void call(const nlohmann::json& params = {{"a", 1}}) {
        fnetwork().request(globals().urlBase + "user/init.php", "POST", listener(), params, options());
    }
    // Waits (whole frames) until the next attempt is in flight, at most `limitMs`.
    double waitForAttempt(double limitMs = 7000) {
        // A step of 10 ms runs one whole frame, so 1000/60 ms is added for it. The default limit
        // lies above the six-second pause after an error status. Running into the limit is no
        // failure here; the caller notices when it finds nothing to answer.
        double waited = 0;
        while (http->pending().empty() && waited < limitMs) {
            advance(10);
            waited += 1000.0 / 60;
        }
        return waited;
    }
};

TEST_F(NetworkTest, SendsAMultipartPostWithTheBodyHeadersOnly) {
    call({{"token", "t0k"}, {"uid", 42}});
    ASSERT_EQ(http->sent.size(), 1u);
    const auto& req = http->sent[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.url, "http://127.0.0.1:8080/side/velmora/user/init.php");
    std::vector<std::string> names;
    for (const auto& h : req.headers) names.push_back(h.first);
    // The exact list shows that the client adds no headers of its own to those of the form.
    EXPECT_EQ(names, (std::vector<std::string>{"MIME-Version", "Content-Type", "Content-Length"}));
    EXPECT_EQ(multipartFields(req), (std::map<std::string, std::string>{{"token", "t0k"}, {"uid", "42"}}));
}

TEST_F(NetworkTest, EmptyParamsSendABodyWithoutFields) {
    call(nlohmann::json::object());
    ASSERT_EQ(http->sent.size(), 1u);
    std::string type = headerValue(http->sent[0], "Content-Type");
    // 9 is the length of "boundary=".
    std::string b = type.substr(type.find("boundary=") + 9);
    // Without fields, the opening blank lines and the closing boundary remain.
    EXPECT_EQ(http->sent[0].body, "\r\n\r\n\r\n--" + b + "--\r\n");
}

TEST_F(NetworkTest, TenErrorStatusesWaitSixSecondsEachThenAlert) {
    call();
    for (int i = 1; i <= 10; ++i) {
        ASSERT_EQ(http->pending().size(), 1u) << "attempt " << i;
        ASSERT_TRUE(http->respond(500));
        // Leaves before any wait, so the alert must be up as soon as the tenth error is in.
        if (i == 10) break;
        // 5950 ms stays just short of the six-second pause, and the 70 ms below carry the clock
        // past it.
        advance(5950);
        EXPECT_TRUE(http->pending().empty()) << "retried early after attempt " << i;
        EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
        advance(70);
    }
    const platform::Alert* alert = platform::Alerts::get().current();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title, "通信エラー");
    EXPECT_EQ(alert->message, "電波のいい環境で再度お試し下さい。");
    EXPECT_EQ(alert->buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(gaveUp, 1);

    // A further minute shows that no eleventh attempt was merely waiting.
    advance(60000);
    EXPECT_EQ(http->sent.size(), 10u);
    EXPECT_EQ(fnetwork().activeCalls(), 0u);
    // Buttons count from 1.
    EXPECT_TRUE(platform::Alerts::get().press(1));
}

// Nine is the highest number of error statuses a call survives. The failed attempts must stay
// hidden from the listener, and the later minute would reveal a second delivery or a stray retry.
TEST_F(NetworkTest, NineErrorStatusesThenSuccessReachTheListenerOnce) {
    call();
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(http->respond(503));
        waitForAttempt();
    }
    ASSERT_TRUE(http->respond(200, R"({"result":"success"})"));
    advance(60000);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_FALSE(answers[0].isError);
    EXPECT_EQ(answers[0].response, R"({"result":"success"})");
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    EXPECT_EQ(http->sent.size(), 10u);
    EXPECT_EQ(gaveUp, 0);
}

// The form is built again for each attempt, so the boundary changes while the decoded fields stay
// the same.
TEST_F(NetworkTest, EachAttemptHasANewBoundary) {
    call();
    ASSERT_TRUE(http->respond(500));
    waitForAttempt();
    ASSERT_EQ(http->sent.size(), 2u);
    EXPECT_NE(headerValue(http->sent[0], "Content-Type"), headerValue(http->sent[1], "Content-Type"));
    EXPECT_EQ(multipartFields(http->sent[0]), multipartFields(http->sent[1]));
}

// No answer has a shorter pause and a higher limit than an error status. The checks sit at 33 ms
// and 67 ms, on both sides of the 50 ms pause, because time moves in whole frames.
TEST_F(NetworkTest, HundredNoAnswersFiftyMillisecondsApartThenAlert) {
    call();
    for (int i = 1; i <= 100; ++i) {
        ASSERT_EQ(http->pending().size(), 1u) << "attempt " << i;
        ASSERT_TRUE(http->respond(-1));
        if (i == 100) break;
        advance(30);  // two frames: 33 ms
        EXPECT_TRUE(http->pending().empty()) << "retried early after attempt " << i;
        advance(30);  // four frames: 67 ms
    }
    ASSERT_NE(platform::Alerts::get().current(), nullptr);
    EXPECT_EQ(platform::Alerts::get().current()->title, "通信エラー");
    EXPECT_TRUE(answers.empty());
    advance(1000);
    EXPECT_EQ(http->sent.size(), 100u);
}

// A game server's answer is a small JSON text: one past the cap is cut off as no answer, and retried as one.
TEST_F(NetworkTest, AnAnswerPastTheCapIsRetriedAsNoAnswer) {
    call();
    ASSERT_TRUE(http->respond(200, std::string(platform::kMaxAnswerBytes + 1, ' ')));
    EXPECT_TRUE(answers.empty());
    // 70 ms is enough for the pause after no answer but far too short for the six seconds after an
    // error status, so a pending request here tells which path was taken.
    advance(70);
    ASSERT_EQ(http->pending().size(), 1u);
    ASSERT_TRUE(http->respond(200, R"({"result":"success"})"));
    ASSERT_EQ(answers.size(), 1u);
}

// After the mixed rounds both counts stand at 9, and 90 more no-answers bring theirs to 99. One
// 500 is then the tenth error and ends the call, after 9 + 9 + 90 + 1 = 109 requests. A shared
// count would have ended it much earlier.
TEST_F(NetworkTest, TheTwoCountsAreIndependent) {
    call();
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(http->respond(-1));
        waitForAttempt();
        ASSERT_TRUE(http->respond(500));
        waitForAttempt();
    }
    for (int i = 0; i < 90; ++i) {
        ASSERT_TRUE(http->respond(-1));
        waitForAttempt();
    }
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u) << "99 no-answers and 9 errors are not enough";
    ASSERT_TRUE(http->respond(500));
    EXPECT_EQ(platform::Alerts::get().openCount(), 1u);
    EXPECT_EQ(http->sent.size(), 109u);
}

// A timeout ends the call at the first attempt, with no retry and no alert, yet onGiveUp still
// runs so that the caller hears of it.
TEST_F(NetworkTest, AHangingAttemptIsCancelledAtThirtySecondsWithoutAlert) {
    call();
    ASSERT_EQ(http->pending().size(), 1u);
    // Kept now, because the request leaves the pending list when it is cancelled.
    platform::RequestId id = http->pending()[0].id;
    advance(29950);
    EXPECT_TRUE(http->cancelled.empty());
    EXPECT_EQ(gaveUp, 0);
    advance(100);
    EXPECT_EQ(http->cancelled, std::vector<platform::RequestId>{id});
    EXPECT_TRUE(http->pending().empty());
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    EXPECT_EQ(gaveUp, 1);
    advance(60000);
    EXPECT_EQ(http->sent.size(), 1u);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(fnetwork().activeCalls(), 0u);
}

// Gives up every pending call with a hundred no-answers each.
void failAll(platform::FakeHttpTransport& http, const std::function<void(double)>& advance) {
    // Each round answers whatever is in flight and then waits 60 ms, longer than the 50 ms pause,
    // so the next attempts are out. The bound of 100 keeps a call that never gives up from looping
    // forever.
    for (int i = 0; i < 100 && !http.pending().empty(); ++i) {
        while (!http.pending().empty()) http.respond(-1);
        advance(60);
    }
}

// The second call fails while the first one's alert is still open and joins it, so one press
// clears both. Each call still reports its own end.
TEST_F(NetworkTest, CallsGivingUpTogetherShareOneAlert) {
    call();
    fnetwork().request("http://127.0.0.1:8080/side/velmora/ads/init.php", "POST", listener(), {}, options());
    failAll(*http, [this](double ms) { advance(ms); });
    EXPECT_EQ(gaveUp, 2);
    EXPECT_EQ(platform::Alerts::get().openCount(), 1u);
    EXPECT_TRUE(platform::Alerts::get().press(1));
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    advance(1000);
    EXPECT_TRUE(http->pending().empty()) << "without a retry rule nothing is sent again";

    // A later failure has an alert of its own again.
    call();
    failAll(*http, [this](double ms) { advance(ms); });
    EXPECT_EQ(platform::Alerts::get().openCount(), 1u);
}

TEST_F(NetworkTest, WhileTheRetryRuleHoldsClosingTheAlertStartsTheCallsAgain) {
    bool waiting = true;
    // The rule reads the local flag by reference, so the test can switch it off further down.
    fnetwork().setRetryAfterAlert([&] { return waiting; });
    call({{"who", "register"}});
    fnetwork().request("http://127.0.0.1:8080/side/velmora/ads/init.php", "POST", listener(), {{"who", "ads"}},
                       options());
    // Three rounds show that the restart is not limited to once. Until the press the calls count
    // as alive, so onGiveUp stays silent and nothing is sent.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        failAll(*http, [this](double ms) { advance(ms); });
        EXPECT_EQ(gaveUp, 0) << "the calls are not over";
        ASSERT_EQ(platform::Alerts::get().openCount(), 1u);
        EXPECT_EQ(platform::Alerts::get().current()->buttons, std::vector<std::string>{"OK"});
        advance(60000);
        EXPECT_TRUE(http->pending().empty()) << "nothing is sent while the alert is open";
        ASSERT_TRUE(platform::Alerts::get().press(1));
        ASSERT_EQ(http->pending().size(), 2u) << "both calls start again, counts reset";
    }
    // The server answers now: each listener once.
    ASSERT_TRUE(http->respond(200, R"({"result":"success"})"));
    ASSERT_TRUE(http->respond(200, R"({"result":"success"})"));
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);

    // Once the rule no longer holds, a failure ends as before.
    waiting = false;
    call();
    failAll(*http, [this](double ms) { advance(ms); });
    EXPECT_EQ(gaveUp, 1);
    ASSERT_TRUE(platform::Alerts::get().press(1));
    EXPECT_TRUE(http->pending().empty());
}

// A call in the background (the cloud save) ends without the alert, even while the retry rule holds.
TEST_F(NetworkTest, AQuietCallGivesUpWithoutTheAlert) {
    // The rule is on so that the test shows quiet taking precedence: no alert opens, and the call
    // ends instead of waiting for a press.
    fnetwork().setRetryAfterAlert([] { return true; });
    RequestOptions quiet = options();
    quiet.quiet = true;
    fnetwork().request("http://127.0.0.1:8080/side/velmora/account/save.php", "POST", listener(), {{"a", 1}}, quiet);
    failAll(*http, [this](double ms) { advance(ms); });
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    EXPECT_EQ(gaveUp, 1) << "its caller hears that it ended";
    EXPECT_EQ(fnetwork().activeCalls(), 0u);
    advance(60000);
    EXPECT_TRUE(http->pending().empty()) << "not started again";
}

// Without the rule a timeout ends the call with no alert. With it the timeout is treated like the
// other failures: the call stays alive behind the alert, and the press sends a fresh attempt.
TEST_F(NetworkTest, WhileTheRetryRuleHoldsAHangingAttemptAlertsInsteadOfEndingSilently) {
    fnetwork().setRetryAfterAlert([] { return true; });
    call();
    advance(30050);
    ASSERT_EQ(http->cancelled.size(), 1u);
    ASSERT_EQ(platform::Alerts::get().openCount(), 1u);
    EXPECT_EQ(gaveUp, 0);
    ASSERT_TRUE(platform::Alerts::get().press(1));
    ASSERT_EQ(http->pending().size(), 1u);
    ASSERT_TRUE(http->respond(200, "{}"));
    EXPECT_EQ(answers.size(), 1u);
}

// A call through networkRequest2 ends with its panel and runs onGiveUp even while the rule holds;
// the rule concerns the alert path alone.
TEST_F(NetworkTest, TheRetryRuleLeavesTheConnectionPanelAlone) {
    fnetwork().setRetryAfterAlert([] { return true; });
    networkRequest2("http://h/popup", "POST", listener(), PreparedRequest{"b", {}}, options());
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(http->respond(500));
        if (i < 9) waitForAttempt();
    }
    EXPECT_TRUE(connectionErrorPanelShown());
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    EXPECT_EQ(gaveUp, 1);
}

// A clock for the whole call would run out at 30 s, in the middle of the pause after the 500. Here
// the second attempt gets its own 30 s.
TEST_F(NetworkTest, TheTimeOutBelongsToOneAttempt) {
    call();
    advance(25000);
    ASSERT_TRUE(http->respond(500));
    waitForAttempt();
    advance(25000);  // 31 s after the first attempt began, 25 s into the second
    EXPECT_TRUE(http->cancelled.empty());
    ASSERT_TRUE(http->respond(200, "{}"));
    EXPECT_EQ(answers.size(), 1u);
}

// The second call is answered first, and the first call's retry pause must neither delay it nor
// swallow its answer.
TEST_F(NetworkTest, CallsInFlightAreIndependent) {
    std::vector<std::string> got;
    fnetwork().request("http://h/one", "POST", [&](const NetworkEvent&) { got.push_back("one"); }, {});
    fnetwork().request("http://h/two", "POST", [&](const NetworkEvent&) { got.push_back("two"); }, {});
    ASSERT_EQ(http->pending().size(), 2u);
    // Both ids are taken before answering, because positions in the pending list shift once a
    // request is done.
    auto first = http->pending()[0].id, second = http->pending()[1].id;
    ASSERT_TRUE(http->respond(second, 200, "{}"));
    ASSERT_TRUE(http->respond(first, 500));
    EXPECT_EQ(got, std::vector<std::string>{"two"});
    waitForAttempt();
    ASSERT_TRUE(http->respond(200, "{}"));
    EXPECT_EQ(got, (std::vector<std::string>{"two", "one"}));
}

// A call without a listener aborts at once instead of failing when the answer arrives.
TEST_F(NetworkTest, MissingListenerIsAProgrammingError) {
    EXPECT_DEATH(fnetwork().request("http://h/x", "POST", nullptr, {}), "Error: Not found Listener ");
}

// One answer and its expected effects. Where accountEvent is null, the test also demands that the
// stored user file and the token are untouched.
struct EnvelopeCase {
    const char* what;
    bool prepared;  // networkRequest2
    std::string body;
    std::vector<std::string> order;  // listener and popup calls
    const char* accountEvent;        // nullptr: the account is left alone
    const char* url = nullptr;       // who answers; nullptr: the game server
};

// The rows fix these rules: the fields act only if scheme, host and port match the game server,
// with letter case in scheme ignored. A forced logout wins over an invalid token and holds back
// popups and ads, while an invalid token still lets ads through. moved counts only as JSON true,
// and networkRequest2 does not act on ads_type.
TEST_F(NetworkTest, EnvelopeFieldsActAfterTheListener) {
    // Lies on the same origin as urlBase, so networkRequest2 rows that use it are treated as the
    // game server's answers.
    const char* own = "http://127.0.0.1:8080/side/velmora/popup/next";
    const EnvelopeCase cases[] = {
        {"popup then ads",
         false,
         R"({"remote_popup":"http://h/p.php","ads_type":"interstitial"})",
         {"listener", "showRemotePopup http://h/p.php", "showRemoteAds interstitial"},
         nullptr},
        {"forced logout shows no popup",
         false,
         R"({"forced_logout":true,"remote_popup":"http://h/p.php","ads_type":"footer"})",
         {"listener"},
         "account-logout"},
        {"forced_logout false is no logout",
         false,
         R"({"forced_logout":false,"ads_type":"footer"})",
         {"listener", "showRemoteAds footer"},
         nullptr},
        {"not JSON still reaches the listener", false, "<html>oops</html>", {"listener"}, nullptr},
        {"an array is no envelope", false, R"(["remote_popup"])", {"listener"}, nullptr},
        {"a popup URL that is not text is ignored", false, R"({"remote_popup":5})", {"listener"}, nullptr},
        {"request2 ignores ads_type",
         true,
         R"({"remote_popup":"http://h/n.php","ads_type":"footer"})",
         {"listener", "showRemotePopup http://h/n.php"},
         nullptr,
         own},
        {"request2 invalid token", true, R"({"reason":"invalid token"})", {"listener"}, "account-invalidToken", own},
        {"any call's invalid token",
         false,
         R"({"result":"failure","reason":"invalid token"})",
         {"listener"},
         "account-invalidToken"},
        {"request invalid token with ads",
         false,
         R"({"reason":"invalid token","ads_type":"footer"})",
         {"listener", "showRemoteAds footer"},
         "account-invalidToken"},
        {"the player moved to another device",
         false,
         R"({"result":false,"reason":"invalid token","moved":true})",
         {"listener"},
         "account-moved"},
        {"moved that is not true is an invalid token",
         false,
         R"({"result":false,"reason":"invalid token","moved":"yes"})",
         {"listener"},
         "account-invalidToken"},
        {"another reason is no logout",
         false,
         R"({"result":false,"reason":"invalid transfer id"})",
         {"listener"},
         nullptr},
        {"request2 forced logout",
         true,
         R"({"forced_logout":true,"reason":"invalid token","remote_popup":"http://h/n.php"})",
         {"listener"},
         "account-logout",
         own},
        {"the server's origin written in capitals",
         true,
         R"({"reason":"invalid token"})",
         {"listener"},
         "account-invalidToken",
         "HTTP://127.0.0.1:8080/side/velmora/popup/next"},
        // Another host's answer reaches its listener and nothing else.
        {"another host's invalid token",
         true,
         R"({"reason":"invalid token"})",
         {"listener"},
         nullptr,
         "http://h/popup"},
        {"another host's forced logout",
         true,
         R"({"forced_logout":true,"remote_popup":"http://h/n.php"})",
         {"listener"},
         nullptr,
         "http://h/popup"},
        {"another host's popup",
         true,
         R"({"remote_popup":"http://127.0.0.1:8080/side/velmora/popup/x"})",
         {"listener"},
         nullptr,
         "http://h/popup"},
        {"another host's invalid token to request",
         false,
         R"({"reason":"invalid token"})",
         {"listener"},
         nullptr,
         "http://h/side/velmora/user/init.php"},
        {"another port",
         false,
         R"({"forced_logout":true})",
         {"listener"},
         nullptr,
         "http://127.0.0.1:8081/side/velmora/user/init.php"},
        {"another scheme",
         false,
         R"({"forced_logout":true,"ads_type":"footer"})",
         {"listener"},
         nullptr,
         "https://127.0.0.1:8080/side/velmora/user/init.php"},
        {"the server's address as user name of another host",
         true,
         R"({"reason":"invalid token"})",
         {"listener"},
         nullptr,
         "http://127.0.0.1:8080@h/side/velmora/"},
        {"an address with no host", true, R"({"forced_logout":true})", {"listener"}, nullptr, "popup/next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so calls and popups of the previous row must be cleared
        // first.
        order.clear();
        resetPopup();
        // Gives each row a signed-in player again. item is there to show that a logout removes id
        // and token but keeps the other values.
        userInfoData() = {{"id", 7}, {"token", "tk"}, {"item", 2}};
        writeText(globals().userInfoDataFile, R"({"uid":7,"token":"tk"})");
        std::vector<std::string> accountEvents;
        // The listener refers to accountEvents, which lives for one round, so it is removed at the
        // end of the round.
        auto onAccount = makeListener([&](const Event& e) { accountEvents.push_back(e["name"]); });
        account().addEventListener(onAccount);

        if (c.prepared)
            networkRequest2(c.url ? c.url : own, "POST", listener(), PreparedRequest{"body", {}});
        else
            fnetwork().request(c.url ? c.url : globals().urlBase + "user/init.php", "POST", listener(), {{"a", 1}},
                               options());
        // The latest request is this case's; earlier popup fetches may still be pending.
        ASSERT_TRUE(http->respond(http->pending().back().id, 200, c.body));
        // Popup calls are added after whatever the listener recorded. The order is still tested,
        // because listener() leaves a "?" for a popup that came before it.
        for (const auto& p : popupCalls()) order.push_back(p.function + " " + p.argument);
        EXPECT_EQ(order, c.order);

        // An account event must come with the user file gone and id and token dropped from memory;
        // without an event all of it stays.
        if (c.accountEvent) {
            EXPECT_EQ(accountEvents, std::vector<std::string>{c.accountEvent});
            EXPECT_FALSE(readText(globals().userInfoDataFile).has_value());
            EXPECT_EQ(userInfoData(), (nlohmann::json{{"item", 2}}));
        } else {
            EXPECT_TRUE(accountEvents.empty());
            EXPECT_TRUE(readText(globals().userInfoDataFile).has_value());
            EXPECT_EQ(userInfoData()["token"], "tk");
        }
        account().removeEventListener(onAccount);
    }
}

// A restored database no longer knows the token: the game registers afresh
// once, whatever number of calls said so, and keeps the player's record.
TEST_F(NetworkTest, AnInvalidTokenRegistersAfreshOnceAndKeepsTheRecord) {
    // Sets up the old identity in memory and on disk, and beside it a player record that the new
    // registration must not touch.
    userInfoData() = {{"id", 7}, {"token", "old"}, {"item", 2}};
    writeText(globals().userInfoDataFile, R"({"uid":7,"token":"old"})");
    writeText("playerInfo.txt", R"({"storyPhase":5,"strength":90})");
    for (const char* path : {"item/get_item.php", "incentive/share.php"})
        fnetwork().request(globals().urlBase + path, "POST", listener(), {{"token", "old"}}, options());
    ASSERT_TRUE(http->respond(http->pending()[0].id, 200, R"({"result":"failure","reason":"invalid token"})"));
    // Index 0 is now the second call, since the first one has left the list.
    ASSERT_TRUE(http->respond(http->pending()[0].id, 200, R"({"result":"failure","reason":"invalid token"})"));
    // One request is left although two answers reported the token, so the second report did not
    // start another registration.
    ASSERT_EQ(http->pending().size(), 1u);
    EXPECT_EQ(http->pending()[0].req.url, globals().urlBase + "user/register.php");
    EXPECT_TRUE(account().registering());

    ASSERT_TRUE(http->respond(http->pending()[0].id, 200,
                              R"({"result":"success","profile":{"uid":"8","token":"new","item":3}})"));
    EXPECT_FALSE(account().registering());
    // The new id comes from the profile's uid and replaces the old 7.
    EXPECT_EQ(userInfoData()["id"], "8");
    EXPECT_EQ(userInfoData()["token"], "new");
    EXPECT_EQ(readText("playerInfo.txt"), R"({"storyPhase":5,"strength":90})");
}

TEST_F(NetworkTest, RedirectsAreNotFollowed) {
    // The body carries the token, and an answer must come from the addressee.
    call({{"token", "t0k"}});
    networkRequest2("http://h/popup", "POST", listener(), PreparedRequest{"b", {}});
    // Covers both ways of sending, request and networkRequest2. The check is on the flag in each
    // request, as the fake does not redirect.
    ASSERT_EQ(http->sent.size(), 2u);
    for (const auto& req : http->sent) EXPECT_FALSE(req.followRedirects) << req.url;
}

// Unlike request, which builds a new form per attempt, this path repeats the caller's body and
// headers unchanged. They belong together, because the Content-Type header names the boundary used
// in the body.
TEST_F(NetworkTest, Request2SendsTheCallersRequestOnEveryAttempt) {
    MultipartFormData form;
    form.addField("width", 640);
    // Braces evaluate from left to right, so getBody is sure to run before getHeaders. Swapping
    // the members or using plain function arguments would lose that order.
    PreparedRequest prepared{form.getBody(), form.getHeaders()};
    networkRequest2("http://h/popup", "POST", listener(), prepared);
    ASSERT_TRUE(http->respond(500));
    waitForAttempt();
    ASSERT_EQ(http->sent.size(), 2u);
    for (const auto& req : http->sent) {
        EXPECT_EQ(req.body, prepared.body);
        EXPECT_EQ(req.headers, prepared.headers);
    }
}

// The tenth error opens the panel in place of the system alert, and the call is over at that
// point: the button closes the panel without a retry.
TEST_F(NetworkTest, Request2GivesUpWithThePanelAndItsButtonClosesIt) {
    networkRequest2("http://h/popup", "POST", listener(), PreparedRequest{"b", {}}, options());
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(http->respond(500));
        if (i < 9) waitForAttempt();
    }
    EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
    ASSERT_TRUE(connectionErrorPanelShown());
    EXPECT_EQ(gaveUp, 1);
    auto* title = platform::Stage::get().findText("通信エラー");
    ASSERT_NE(title, nullptr);
    EXPECT_NE(platform::Stage::get().findText("電波のいい環境で再度お試し下さい。"), nullptr);

    // A tap on the veil does nothing; one on the button fades the panel out.
    platform::Stage::get().tap(20, 20);
    EXPECT_TRUE(connectionErrorPanelShown());
    // The point is worked out from the stage size, left of the middle and 205 units below it, so
    // it follows the button on other sizes.
    platform::Stage::get().tap(globals().W / 2 - 248.5 + 5, globals().H / 2 + 200 + 5);
    // The panel counts as closed from the tap on, while its nodes stay on the stage until the fade
    // is over.
    EXPECT_FALSE(connectionErrorPanelShown());
    EXPECT_NE(platform::Stage::get().findText("通信エラー"), nullptr) << "still fading";
    advance(250);
    EXPECT_EQ(platform::Stage::get().findText("通信エラー"), nullptr);
    EXPECT_EQ(http->sent.size(), 10u) << "nothing is sent again";
    EXPECT_TRUE(answers.empty());
}

// The first panel is left open when the second call fails, so two titles would remain if the old
// panel were not taken down.
TEST_F(NetworkTest, ASecondPanelReplacesTheFirst) {
    for (int round = 0; round < 2; ++round) {
        networkRequest2("http://h/popup", "POST", listener(), PreparedRequest{"b", {}});
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(http->respond(500));
            if (i < 9) waitForAttempt();
        }
    }
    size_t titles = 0;
    // Held in a std::function because the lambda calls itself by name to walk down into nested
    // groups.
    std::function<void(const platform::Group&)> count = [&](const platform::Group& g) {
        for (const auto& child : g.children()) {
            // The type is checked before the cast, since static_cast would not notice a node of
            // another kind.
            if (child->type == platform::NodeType::Text &&
                static_cast<const platform::TextObject&>(*child).text() == "通信エラー")
                ++titles;
            if (child->type == platform::NodeType::Group) count(static_cast<const platform::Group&>(*child));
        }
    };
    count(*platform::Stage::get().root());
    EXPECT_EQ(titles, 1u);
}

// ---------------------------------------------------------------- popups

TEST_F(NetworkTest, BlackFilterColoursAndSwallowsTouches) {
    // Lies under the filters because it is created first. reached goes up only when a tap gets
    // through to it.
    auto below = platform::newRect(nullptr, 50, 50, 100, 100);
    int reached = 0;
    below->addTap([&](const platform::TapEvent&) {
        ++reached;
        return true;
    });

    auto plain = createBlackFilter(0, 0, 640, 1136);
    EXPECT_EQ(plain->fill.r, 0);
    // Without a colour the filter is black with alpha 220.
    EXPECT_EQ(plain->fill.a, 220);
    EXPECT_DOUBLE_EQ(plain->contentBounds().xMin, 0);
    EXPECT_DOUBLE_EQ(plain->contentBounds().yMax, 1136);
    platform::Stage::get().tap(50, 50);
    EXPECT_EQ(reached, 0);
    // Each filter is removed before the next, so that the tap tests one at a time.
    plain->removeSelf();

    auto clear = createBlackFilter(0, 0, 640, 1136, nullptr, std::vector<double>{255, 255, 255, 0});
    EXPECT_EQ(clear->fill.a, 0);
    platform::Stage::get().tap(50, 50);
    EXPECT_EQ(reached, 0) << "an invisible filter still swallows the tap";
    clear->removeSelf();

    // A colour of three numbers gets full alpha. The filter starts at 10, 20 and is 30 wide, so it
    // ends at x = 40; the tap at 50, 50 misses it and reaches the rectangle below. This also shows
    // that the earlier taps were stopped by the filters and not by a dead target.
    auto opaque = createBlackFilter(10, 20, 30, 40, nullptr, std::vector<double>{1, 2, 3});
    EXPECT_EQ(opaque->fill.a, 255);
    EXPECT_DOUBLE_EQ(opaque->contentBounds().xMin, 10);
    EXPECT_DOUBLE_EQ(opaque->contentBounds().yMin, 20);
    platform::Stage::get().tap(50, 50);
    EXPECT_EQ(reached, 1);
}

}  // namespace
