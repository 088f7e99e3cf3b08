// Every limit of the HTTP layer, whatever the request looks like: chunked and compressed
// bodies, header floods, byte ranges, and clients that are slow or never speak.
#include "server_fixture.hpp"

#include <zlib.h>

#include <fstream>

namespace kumori::server::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The boundary named here has to be the one that separates the parts inside a body, or the form
// cannot be split into its fields.
const std::string kMultipart = std::string("multipart/form-data; boundary=") + kBoundary;

// Packs data in a single deflate call: deflateBound gives the largest size the output can reach,
// so Z_FINISH has room to end the stream at once. Adding 16 to the window bits of 15 makes zlib
// write a gzip header and trailer instead of its own. The buffer is then cut to total_out, which
// must be read before deflateEnd releases the stream.
std::string gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Builds the head of a POST up to and including the blank line. It adds no length or coding of its
// own, so a caller that sends a body must pass Content-Length or Transfer-Encoding among the
// headers.
std::string head(const std::string& path, const std::vector<std::string>& headers) {
    std::string h = "POST /side/velmora/" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : headers) h += line + "\r\n";
    return h + "\r\n";
}

// Frames data as one HTTP chunk, its size in hex: 1024 bytes become "400", the data and a line
// end. Empty data would give "0" and a blank line, which ends the whole body, so pass at least one
// byte for a chunk in the middle.
std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}

class Limits : public ServerFixture {
protected:
    // The size limits are small so that a few kilobytes cross them, and the count and size of
    // headers can be exceeded separately. The malformed requests further down run under these
    // values too.
    void configure(Config& c) override {
        c.body_limit = 4096;
        c.header_limit = 4096;
        c.max_headers = 50;
    }
};

// The eight chunks carry 8192 bytes against a limit of 4096, which the fifth one passes at 5120.
// The closing zero chunk is never sent, so a server that waited for the end of the body would
// leave read_answer without a reply. The sends go unchecked because the server may hang up while
// they are still running.
TEST_F(Limits, AChunkedBodyIsRefusedOncePastTheLimitWithoutWaitingForTheRest) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send(head("ads/init.php", {"Content-Type: " + kMultipart, "Transfer-Encoding: chunked"})));
    // 8 KB of an endless body: the answer comes before the client is done.
    for (int i = 0; i < 8; ++i) conn.send(chunk(std::string(1024, 'x')));
    const std::string answer = conn.read_answer(5s);
    EXPECT_EQ(status_of(answer), 413) << answer.substr(0, 200);
    EXPECT_EQ(json::parse(body_of(answer), nullptr, false).value("reason", ""), "request body too large");
}

TEST_F(Limits, AChunkedBodyInsideTheLimitIsServed) {
    // The form is cut after its tenth byte, so the server has to join the two chunks before it can
    // read the fields. The zero chunk marks the end.
    const std::string body = app_body({{"platform", "Android"}});
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send(head("ads/init.php", {"Content-Type: " + kMultipart, "Transfer-Encoding: chunked"}) +
                          chunk(body.substr(0, 10)) + chunk(body.substr(10)) + "0\r\n\r\n"));
    const std::string answer = conn.read_answer(5s);
    ASSERT_EQ(status_of(answer), 200) << answer;
    EXPECT_EQ(json::parse(body_of(answer))["result"], "success");
}

TEST_F(Limits, CompressedBodiesAreRefusedUnlessDecodingIsOn) {
    for (const char* coding : {"gzip", "deflate", "br"}) {
        RawConnection conn(port_);
        // The bytes are gzip under each of the three names, so for deflate and br the body does
        // not match its header. The refusal has to come from the header, before any decoding is
        // tried.
        const std::string body = gzip(app_body({{"platform", "Android"}}));
        conn.send(head("ads/init.php", {"Content-Type: " + kMultipart, std::string("Content-Encoding: ") + coding,
                                        "Content-Length: " + std::to_string(body.size())}) +
                  body);
        EXPECT_EQ(status_of(conn.read_answer(5s)), 415) << coding;
    }
    // A compressed transfer coding is no way around it.
    RawConnection conn(port_);
    conn.send(head("ads/init.php", {"Content-Type: " + kMultipart, "Transfer-Encoding: gzip, chunked"}) +
              chunk(gzip(app_body({}))) + "0\r\n\r\n");
    EXPECT_EQ(status_of(conn.read_answer(5s)), 415);
}

class DecodingLimits : public Limits {
protected:
    // The base call keeps the 4096 byte body limit; without it the decoded size would be measured
    // against another bound.
    void configure(Config& c) override {
        Limits::configure(c);
        c.decode_compressed_bodies = true;
    }
};

TEST_F(DecodingLimits, AGzipBodyIsDecodedAndItsDecodedSizeIsBounded) {
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // Valid, oversized, foreign and truncated input each get their own answer. The bomb decodes to
    // more than 65536 bytes, 16 times the limit. Twenty bytes hold the ten byte gzip header and
    // the start of the data, so the stream has no end or checksum and counts as a bad request.
    const std::vector<Case> cases = {
        {"the app's form", gzip(app_body({{"platform", "Android"}})), 200},
        // 64 KB of zeros in a gzip of a few hundred bytes: far inside the limit until decoded.
        {"a bomb", gzip(app_body({{"platform", std::string(64 * 1024, '0')}})), 413},
        {"not gzip at all", "plainly not compressed", 400},
        {"cut short", gzip(app_body({{"platform", "Android"}})).substr(0, 20), 400},
    };
    for (const auto& c : cases) {
        // Each body is below the limit as sent. A 413 can therefore come only from the decoded
        // size, not from Content-Length.
        ASSERT_LT(c.body.size(), 4096u) << c.what;
        RawConnection conn(port_);
        conn.send(head("ads/init.php", {"Content-Type: " + kMultipart, "Content-Encoding: gzip",
                                        "Content-Length: " + std::to_string(c.body.size())}) +
                  c.body);
        EXPECT_EQ(status_of(conn.read_answer(5s)), c.status) << c.what;
    }
}

TEST_F(Limits, TooManyOrTooLargeHeadersAreRefused) {
    std::vector<std::string> many;
    for (int i = 0; i < 60; ++i) many.push_back("X-Line-" + std::to_string(i) + ": 1");
    // Each case breaks the limits in its own way. The 60 short lines take about 830 bytes, so
    // their number alone is too high; the 8 KB header is one of two lines, so its size alone is;
    // the flood exceeds both. None of them declares a body, so the head decides.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"60 header lines", many},
        {"one header of 8 KB", {"X-Big: " + std::string(8192, 'a')}},
        {"a flood of 1 MB", std::vector<std::string>(100000, "X-A: 1")},
    };
    for (const auto& [what, headers] : cases) {
        RawConnection conn(port_);
        conn.send(head("ads/init.php", headers));
        EXPECT_EQ(status_of(conn.read_answer(5s)), 431) << what;
    }
    // 40 lines are fine.
    many.resize(40);
    // With the Host line from head, the 40 kept lines, Content-Type and Content-Length make 43,
    // under the limit of 50.
    many.push_back("Content-Type: " + kMultipart);
    const std::string body = app_body({});
    many.push_back("Content-Length: " + std::to_string(body.size()));
    RawConnection conn(port_);
    conn.send(head("ads/init.php", many) + body);
    EXPECT_EQ(status_of(conn.read_answer(5s)), 200);
}

TEST_F(Limits, ExpectContinueIsAnsweredOnlyForABodyInsideTheLimit) {
    const std::string body = app_body({{"platform", "Android"}});
    RawConnection ok(port_);
    // The head goes out alone and the body follows after the 100, on the same connection. The
    // final 200 is thus a second answer to the same request.
    ok.send(head("ads/init.php", {"Content-Type: " + kMultipart, "Expect: 100-continue",
                                  "Content-Length: " + std::to_string(body.size())}));
    EXPECT_EQ(status_of(ok.read_answer(5s)), 100);
    ok.send(body);
    EXPECT_EQ(status_of(ok.read_answer(5s)), 200);

    RawConnection big(port_);
    // No byte of the body is ever sent, so the 413 rests on the declared length alone. It must be
    // the first answer: a 100 here would invite the client to send 100 MB.
    big.send(
        head("ads/init.php", {"Content-Type: " + kMultipart, "Expect: 100-continue", "Content-Length: 100000000"}));
    EXPECT_EQ(status_of(big.read_answer(5s)), 413);
}

// The review picture: one range is served, several get the file once, a range past its end is refused.
class Ranges : public ServerFixture {
protected:
    // The letters repeat every 26 bytes, so a slice that starts one byte off differs from the
    // expected one: bytes 10 to 19 are "klmnopqrst". The temporary stream closes at the end of its
    // statement, so the picture is complete on disk before configure returns.
    void configure(Config& c) override {
        picture_ = std::string(1000, 'p');
        for (std::size_t i = 0; i < picture_.size(); ++i) picture_[i] = static_cast<char>('a' + i % 26);
        c.review_image = (dir_.path() / "review.jpg").string();
        std::ofstream(c.review_image, std::ios::binary) << picture_;
    }
    std::string picture_;
};

TEST_F(Ranges, OneRangeIsServedAndManyGetOnePlainAnswer) {
    // One range of a single byte and 999 of the full picture: served literally, they would add up
    // to 999001 bytes for a file of 1000.
    std::string thousand = "bytes=0-0";
    for (int i = 1; i < 1000; ++i) thousand += ",0-999";
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    // Both ends of a range count, so 10-19 is ten bytes. An open end runs to byte 999, "-5" means
    // the last five bytes, and an end past the file is cut to 999. A start at 1000 is one past the
    // last byte and gets 416 with the size. Several ranges, a reversed range or an unknown unit
    // are ignored, and the full picture comes with 200.
    const std::vector<Case> cases = {
        {"", 200, picture_, ""},
        {"bytes=10-19", 206, picture_.substr(10, 10), "bytes 10-19/1000"},
        {"bytes=990-", 206, picture_.substr(990), "bytes 990-999/1000"},
        {"bytes=-5", 206, picture_.substr(995), "bytes 995-999/1000"},
        {"bytes=900-5000", 206, picture_.substr(900), "bytes 900-999/1000"},
        {"bytes=1000-", 416, "", "bytes */1000"},
        {thousand, 200, picture_, ""},
        {"bytes=0-10,5-20", 200, picture_, ""},
        {"bytes=20-10", 200, picture_, ""},
        {"items=0-1", 200, picture_, ""},
    };
    auto c = client();
    for (const auto& k : cases) {
        httplib::Headers headers;
        // An empty range stands for a request without the header, which is not the same as sending
        // an empty one.
        if (!k.range.empty()) headers.emplace("Range", k.range);
        auto res = c.Get(std::string(kBasePath) + "assets/review.jpg", headers);
        ASSERT_TRUE(res) << k.range.substr(0, 40);
        EXPECT_EQ(res->status, k.status) << k.range.substr(0, 40);
        EXPECT_EQ(res->body, k.body) << k.range.substr(0, 40);
        // A missing header reads as an empty string, so the 200 cases also check that no
        // Content-Range is sent.
        EXPECT_EQ(res->get_header_value("Content-Range"), k.content_range) << k.range.substr(0, 40);
    }
}

// Slow and silent clients, on a server of two threads.
class SlowClients : public ServerFixture {
protected:
    // The idle timeout is shorter than the request timeout, so a test can stay active enough for
    // the first and still run into the second.
    void configure(Config& c) override {
        c.threads = 2;
        c.request_timeout = 1;
        c.idle_timeout = 0.5;
    }
};

TEST_F(SlowClients, AHeadSentByteByByteMeetsTheDeadlineOfTheWholeHead) {
    RawConnection conn(port_);
    conn.send("POST /side/velmora/ads/init.php HTTP/1.1\r\n");
    // A header byte every 100 ms keeps every single read short; the whole head still has 1 s.
    for (int i = 0; i < 50 && !conn.closed(); ++i) {
        // The X's form a header name that never gets a colon or a line end, so the head stays
        // incomplete. The read that follows both paces the bytes, well inside the 0.5 s idle
        // timeout, and notices the close. The loop allows about 5 s, five times the deadline.
        conn.send("X");
        conn.read_for(100ms);
    }
    EXPECT_TRUE(conn.closed());
}

TEST_F(SlowClients, AnIdleConnectionIsClosed) {
    RawConnection silent(port_);
    // Three seconds outlast both timeouts of this server.
    silent.read_for(3s);
    EXPECT_TRUE(silent.closed());

    // And so is a keep-alive connection after its answer.
    RawConnection kept(port_);
    const std::string body = app_body({});
    kept.send(head("ads/init.php", {"Content-Type: " + kMultipart, "Content-Length: " + std::to_string(body.size())}) +
              body);
    EXPECT_EQ(status_of(kept.read_answer(5s)), 200);
    // Still open right after the answer shows that the connection was kept alive, so the close
    // seen below comes from waiting and not from the end of the request.
    EXPECT_FALSE(kept.closed());
    kept.read_for(3s);
    EXPECT_TRUE(kept.closed());
}

class ManySlowClients : public ServerFixture {
protected:
    // The long request timeout keeps the half-sent requests alive for the whole test. With a short
    // one they would be dropped, and the threads would be free for that reason instead.
    void configure(Config& c) override {
        c.threads = 2;
        c.request_timeout = 30;
    }
};

TEST_F(ManySlowClients, HalfSentRequestsHoldNoThread) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    // Eight against two threads: if each unfinished head held a thread, none would be left for the
    // client below. The vector keeps the connections open until the end of the test.
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port_));
        // The blank line that ends a head is left out.
        slow.back()->send("POST /side/velmora/user/register.php HTTP/1.1\r\nHost: x\r\n");
    }
    auto c = client();
    // Three seconds is far below the 30 s request timeout, so an answer in that time cannot be due
    // to the slow requests expiring.
    c.set_read_timeout(3, 0);
    auto res = c.Post(std::string(kBasePath) + "ads/init.php", app_body({{"platform", "Android"}}), kMultipart);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // They are all still there, waiting for the rest of their heads.
    for (auto& s : slow) {
        // The short read comes first so that a close by the server has a chance to show.
        s->read_for(10ms);
        EXPECT_FALSE(s->closed());
    }
}

}  // namespace
}  // namespace kumori::server::test

namespace kumori::server::test {
namespace {

class OneConnection : public ServerFixture {
protected:
    // The idle timeout is far longer than the test, so the first connection gives up its place
    // when the test closes it and not by expiring.
    void configure(Config& c) override {
        c.max_connections = 1;
        c.idle_timeout = 30;
    }
};

TEST_F(OneConnection, ConnectionsPastTheLimitWaitUntilOneCloses) {
    const std::string body = app_body({});
    const std::string request = "POST /side/velmora/ads/init.php HTTP/1.1\r\nHost: x\r\nContent-Type: " + kMultipart +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Held by pointer so that the test can close it at a chosen moment. Its answer is read first,
    // which proves it was accepted and now occupies the single place while idle.
    auto first = std::make_unique<RawConnection>(port_);
    ASSERT_TRUE(first->send(request));
    ASSERT_EQ(status_of(first->read_answer(5s)), 200);
    RawConnection second(port_);  // waits in the listen queue
    // The system completes the connection and buffers the request although the server has not
    // accepted it. Silence for 300 ms shows that it waits; once the first is gone, these same
    // bytes are answered without being sent again.
    second.send(request);
    EXPECT_EQ(second.read_for(300ms), "");
    first.reset();
    EXPECT_EQ(status_of(second.read_answer(5s)), 200);
}

}  // namespace
}  // namespace kumori::server::test

namespace kumori::server::test {
namespace {

// Answers computed on a pool of their own: the same calls, the same limits.
class AnswerPool : public ServerFixture {
protected:
    // One thread for connections and four for answers, so calls can be computed side by side
    // although a single loop reads them.
    void configure(Config& c) override {
        c.threads = 1;
        c.answer_threads = 4;
        c.body_limit = 2048;
    }
};

TEST_F(AnswerPool, ServesTheCallsAndHoldsTheLimits) {
    const Account a = register_user();
    const std::string deal = deal_token(a);
    EXPECT_EQ(consume(a, deal, "tx-1")["result"], "success");
    // The threads borrow locals by reference, so they are joined before the count is read. Each
    // makes its own client, so the eight calls do not share a connection.
    std::vector<std::thread> many;
    std::atomic<int> served{0};
    for (int i = 0; i < 8; ++i) {
        many.emplace_back([&] {
            auto res = client().Post(std::string(kBasePath) + "user/init.php",
                                     app_body({{"uid", a.uid}, {"token", a.token}}), kMultipart);
            if (res && res->status == 200 && json::parse(res->body)["result"] == "success") ++served;
        });
    }
    for (auto& t : many) t.join();
    EXPECT_EQ(served, 8);
    // The value alone is twice the body limit of 2048, so the limit has to hold with the answer
    // pool in use as well.
    auto big = post_raw("incentive/share.php", app_body({{"type", std::string(4096, 'x')}}), kMultipart);
    EXPECT_EQ(big.status, 413);
}

}  // namespace
}  // namespace kumori::server::test

namespace kumori::server::test {
namespace {

using MalformedRequests = Limits;

// Requests no client should send get a clear refusal or a closed connection, and the server goes on serving.
TEST_F(MalformedRequests, AreRefusedAndTheServerGoesOn) {
    // Kept for the valid request at the end, which shows that the server survived the bad ones.
    const std::string body = app_body({});
    // The request with the NUL gives its length, 47, since a plain literal would end at the NUL.
    // Two different lengths, or a length beside chunks, leave two possible ends for the body. The
    // long row of f's has more than 16 hex digits and does not fit in 64 bits. The target of 10000
    // letters is past the header limit of 4096.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no HTTP at all", "hello\r\n\r\n"},
        {"a bad version", "GET /side/velmora/sc.php HTTP/9.9\r\n\r\n"},
        {"a NUL in the target", std::string("GET /side/velmora/sc\0.php HTTP/1.1\r\nHost: x\r\n\r\n", 47)},
        {"a negative length", "POST /side/velmora/ads/init.php HTTP/1.1\r\nContent-Length: -5\r\n\r\n"},
        {"two lengths",
         "POST /side/velmora/ads/init.php HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
        {"a length and chunks",
         "POST /side/velmora/ads/init.php HTTP/1.1\r\nContent-Length: 5\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"a chunk size past any number",
         "POST /side/velmora/ads/init.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "fffffffffffffffffffff\r\n"},
        {"a chunk size that is no number",
         "POST /side/velmora/ads/init.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "zz\r\n"},
        {"a target of 10 KB", "GET /side/velmora/" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n"},
    };
    for (const auto& [what, request] : cases) {
        RawConnection conn(port_);
        conn.send(request);
        const std::string answer = conn.read_answer(5s);
        const int status = status_of(answer);
        // A status of 0 passes only if the connection is closed, so a server that stays silent and
        // keeps it open fails. Otherwise the answer must be from 400 to 499: neither a success nor
        // a server error will do.
        EXPECT_TRUE(status == 0 ? conn.closed() : status >= 400 && status < 500)
            << what << ": " << answer.substr(0, 80);
    }
    RawConnection after(port_);
    after.send(head("ads/init.php", {"Content-Type: " + kMultipart, "Content-Length: " + std::to_string(body.size())}) +
               body);
    EXPECT_EQ(status_of(after.read_answer(5s)), 200);
}

}  // namespace
}  // namespace kumori::server::test

namespace kumori::server::test {
namespace {

// One event loop for many connections: spends waiting for their commit hold no loop, so the spends of many
// players share commits instead of queueing one behind another.
class OneLoop : public ServerFixture {
protected:
    // With a single loop, a spend that blocked it until its commit would keep the next one from
    // being read, and each would get a commit of its own. The six items match the six rounds of
    // the test.
    void configure(Config& c) override {
        c.threads = 1;
        c.registration_items = 6;
    }
};

TEST_F(OneLoop, SpendsWaitingForTheirCommitShareIt) {
    constexpr int kPlayers = 16, kRounds = 6;
    std::vector<Account> players;
    std::vector<std::string> deals;
    for (int i = 0; i < kPlayers; ++i) {
        players.push_back(register_user());
        deals.push_back(deal_token(players.back()));
    }
    // Read after the players are set up, so the commits of their registrations and first tokens
    // are not counted.
    const std::uint64_t groups_before = storage_->groups_committed();
    std::atomic<int> spent{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kPlayers; ++i) {
        clients.emplace_back([&, i] {
            // A spend needs the token returned by the one before it, so a player's rounds run in
            // order and at most 16 spends wait at once. The players use the same transaction ids,
            // tx-0 to tx-5, and these must not collide between them.
            std::string deal = deals[i];
            for (int r = 0; r < kRounds; ++r) {
                auto res = client().Post(std::string(kBasePath) + "item/consume_unmanaged.php",
                                         app_body({{"token", players[i].token},
                                                   {"uid", players[i].uid},
                                                   {"product_id", "-1"},
                                                   {"transaction_id", "tx-" + std::to_string(r)},
                                                   {"deal_token", deal}}),
                                         kMultipart);
                // A round that fails keeps the old token and is not counted, so the total below
                // falls short and the test fails after the other players have finished.
                if (!res || res->status != 200) continue;
                const json j = json::parse(res->body);
                if (j["result"] != "success") {
                    ADD_FAILURE() << res->body;
                    continue;
                }
                ++spent;
                deal = j["next_deal_token"];
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(spent, kPlayers * kRounds);
    // Of 96 spends, fewer than 48 commits means more than two spends per commit on average.
    // Perfect sharing would need 6, one per round; the bound leaves room for uneven timing.
    EXPECT_LT(storage_->groups_committed() - groups_before, static_cast<std::uint64_t>(kPlayers * kRounds / 2));
    // Checked after the joins: the item count and the sum of the ledger must agree for each player
    // even when spends of several players were committed together.
    for (const Account& a : players) EXPECT_EQ(storage_->ledger_sum(a.uid), storage_->find_user(a.uid)->item);
}

}  // namespace
}  // namespace kumori::server::test
