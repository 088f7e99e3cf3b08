// Request bodies: the app's multipart form, curl's, and what is refused.
#include "multipart_reader.hpp"
#include "server_fixture.hpp"

namespace kumori::server::test {
namespace {

using nlohmann::json;

// The content type that goes with app_body(). A test that uses another boundary has to build its
// own.
const std::string kMultipart = std::string("multipart/form-data; boundary=") + kBoundary;

// The layout curl -F writes: no preamble, CR LF after every value, optional file parts.
std::string curl_body(const FieldList& fields, const std::string& boundary) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

using Forms = ServerFixture;

// user/init.php succeeds only when uid and token match the stored account exactly, so its success
// stands for a byte-exact reading of both.
TEST_F(Forms, AppFormCarriesExactValuesInEveryPosition) {
    const Account a = register_user();
    // uid first and token last: a stray CR LF on either value would fail the check.
    for (const FieldList& fields : {FieldList{{"uid", a.uid}, {"token", a.token}},
                                    FieldList{{"token", a.token}, {"app_ver", "1"}, {"uid", a.uid}}}) {
        auto j = call("user/init.php", fields);
        EXPECT_EQ(j["result"], "success") << fields.front().first;
    }
}

TEST_F(Forms, CurlFormIsReadLikeTheAppForm) {
    const Account a = register_user();
    // The boundary itself begins with hyphens, and the delimiter line puts two more in front. The
    // reader must match it whole and not strip hyphens from it.
    const std::string boundary = "------------------------d74496d66958873e";
    auto res = post_raw("user/init.php", curl_body({{"uid", a.uid}, {"token", a.token}}, boundary),
                        "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(json::parse(res.body)["result"], "success");

    // A value sent as a file part counts as the field too.
    std::string with_file = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\n" + a.uid +
                            "\r\n--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"token\"; filename=\"token.txt\"\r\n"
                            "Content-Type: text/plain\r\n\r\n" +
                            a.token + "\r\n--" + boundary + "--\r\n";
    // Only the token is a file part here, with a filename and its own Content-Type header. Both
    // have to be skipped for the value to match.
    res = post_raw("user/init.php", with_file, "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(json::parse(res.body)["result"], "success");
}

// A text sent by the app (line breaks already CR LF) and the same text sent by curl are one text.
TEST(FormBodies, LineBreaksAndJapaneseSurviveBothForms) {
    const std::string boundary = "------------------------0123456789abcdef";
    // Gives the first field of that name. The fallback text makes an absent field fail visibly,
    // where an empty string could be mistaken for an empty value.
    const auto value = [](const MultipartResult& r, const std::string& name) {
        for (const auto& [k, v] : r.fields)
            if (k == name) return v;
        return std::string("(missing)");
    };
    // The second text is the hard one: its own CR LF is followed by the one that belongs to the
    // delimiter, and exactly one of the two may be removed. The third has characters of three and
    // four bytes.
    for (const std::string text : {"改行\r\nあり", "末尾の改行\r\n", "シェア😊"}) {
        SCOPED_TRACE(text);
        // Not the last field, so the app keeps the value's CR LF.
        const MultipartResult app =
            read_multipart(kMultipart, app_body({{"type", text}, {"token", "t"}, {"uid", "u"}}));
        // Here the text is the last field, as curl's layout ends every value with CR LF regardless
        // of position.
        const MultipartResult curl =
            read_multipart("multipart/form-data; boundary=" + boundary,
                           curl_body({{"token", "t"}, {"uid", "u"}, {"type", text}}, boundary));
        ASSERT_TRUE(app.ok) << app.error;
        ASSERT_TRUE(curl.ok) << curl.error;
        EXPECT_EQ(value(app, "type"), text);
        EXPECT_EQ(value(curl, "type"), text);
    }
}

TEST_F(Forms, TheAppsEmptyFormIsAForm) {
    const std::string empty = "\r\n\r\n\r\n--" + std::string(kBoundary) + "--\r\n";
    // Ties the bytes written out above to app_body(), so that a change in the helper cannot
    // quietly turn this into a test of some other body.
    ASSERT_EQ(empty, app_body({}));
    // These three endpoints answer without needing any field, so an empty form is a complete
    // request for them.
    for (const char* endpoint : {"ads/init.php", "user/register.php", "notification/init.php"}) {
        auto res = post_raw(endpoint, empty, kMultipart);
        ASSERT_EQ(res.status, 200) << endpoint << ": " << res.body;
        EXPECT_EQ(json::parse(res.body)["result"], "success") << endpoint;
    }
    // The form is read correctly here too, so the answer is a 200 with the usual refusal for
    // missing credentials, not a 400 for a bad body.
    auto refused = post_raw("user/init.php", empty, kMultipart);
    ASSERT_EQ(refused.status, 200);
    EXPECT_EQ(json::parse(refused.body)["reason"], "invalid token");
}

// Bytes that are not UTF-8 in any field are refused before anything is read or stored.
TEST_F(Forms, TextThatIsNotUtf8IsABadRequest) {
    const Account a = register_user();
    // The first two bytes open a three-byte sequence that the space cuts short, and 0xFF never
    // occurs in UTF-8.
    const std::string bad = "\xE3\x81 \xFF";
    // The last case has the bad bytes in a field's name instead of its value. The cases that need
    // credentials carry valid ones, so the 400 can come only from the text.
    const std::pair<const char*, FieldList> cases[] = {
        {"user/register.php", {{"app_ver", "1"}, {"platform", "Android"}, {"model", bad}}},
        {"incentive/share.php", {{"token", a.token}, {"uid", a.uid}, {"type", bad}}},
        {"notification/init.php", {{"platform", "Android"}, {"language", bad}}},
        {"user/init.php", {{"token", a.token}, {"uid", a.uid}, {bad, "1"}}},
    };
    for (const auto& [endpoint, fields] : cases) {
        SCOPED_TRACE(endpoint);
        auto res = post_raw(endpoint, app_body(fields), kMultipart);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(json::parse(res.body)["result"], false);
    }
    // Still the 3 items of registration, so the refused share booked nothing.
    EXPECT_EQ(storage_->ledger_sum(a.uid), 3);
}

TEST_F(Forms, MalformedBodiesAreBadRequests) {
    const std::string part = "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\n";
    // Each entry is a description, then the body and its content type. Had the body been read, the
    // made-up uid would give a 200 with "invalid token", so the 400 shows that reading the form
    // failed.
    const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> cases = {
        {"no boundary in the type", {app_body({{"uid", "u"}}), "multipart/form-data"}},
        {"not a form at all", {"garbage", kMultipart}},
        {"never closed", {"\r\n\r\n" + part + "value", kMultipart}},
        {"other boundary", {app_body({{"uid", "u"}}, "MPFD-other"), kMultipart}},
        {"part without headers",
         {"--" + std::string(kBoundary) + "\r\n\r\n\r\nvalue\r\n--" + kBoundary + "--\r\n", kMultipart}},
        {"url-encoded instead", {"uid=u&token=t", "application/x-www-form-urlencoded"}},
        {"no type", {"uid=u", "text/plain"}},
    };
    for (const auto& [what, request] : cases) {
        auto res = post_raw("user/init.php", request.first, request.second);
        EXPECT_EQ(res.status, 400) << what;
        auto j = json::parse(res.body, nullptr, false);
        // The default of true makes an answer without a result field fail, where a default of
        // false would let it pass.
        EXPECT_EQ(j.value("result", json(true)), false) << what;
    }
}

class SmallBodies : public ServerFixture {
protected:
    void configure(Config& c) override { c.body_limit = 2048; }
};

TEST_F(SmallBodies, OversizedBodiesAreRefused) {
    const Account a = register_user();
    auto res = post_raw("incentive/share.php",
                        app_body({{"token", a.token}, {"uid", a.uid}, {"type", std::string(4096, 'x')}}), kMultipart);
    EXPECT_EQ(res.status, 413);
    // Nothing was granted.
    EXPECT_EQ(call("item/get_item.php", {{"token", a.token}, {"uid", a.uid}})["my_item"], 3);
    // A body just inside the limit is served.
    auto ok = call("incentive/share.php", {{"token", a.token}, {"uid", a.uid}, {"pad", std::string(1500, 'x')}});
    EXPECT_EQ(ok["result"], "success");
}

}  // namespace
}  // namespace kumori::server::test
