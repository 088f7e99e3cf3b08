// The libcurl transport against a real HTTP server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/files.hpp"
#include "platform/net/curl_transport.hpp"
#include "platform/net/url.hpp"
#include "support/url_origin_cases.hpp"

namespace fs = std::filesystem;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::net::CurlTransport;

namespace {

// One request as the server received it, copied so that it outlives the handler.
struct Seen {
    std::string method, body, path;
    httplib::Headers headers;
};

// Fixture that runs an httplib server on a thread of its own and sends requests to it through a
// CurlTransport on the test's thread. Handlers note what arrived in seen, run() drives the
// transport until the callback has fired, and the tests compare both ends. Downloads go to a fresh
// folder for each test, so its listing shows exactly what the transport left behind.
class CurlTransportTest : public ::testing::Test {
protected:
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards seen, which server threads fill. Handlers record before they answer, so a test that
    // already has its response finds the entry there.
    std::mutex mu;
    std::vector<Seen> seen;
    // Lets the slow and endless handlers finish; atomic because the test sets it while server
    // threads read it.
    std::atomic<bool> release{false};
    // Held by pointer so that TearDown can destroy the transport before it stops the server. The
    // reference below is bound to it, so owned must stay declared first, and transport must not be
    // used after the reset.
    std::unique_ptr<CurlTransport> owned = std::make_unique<CurlTransport>();
    CurlTransport& transport = *owned;
    fs::path dir;

    void SetUp() override {
        // Handlers take a copy of this lambda, since they run long after SetUp has returned.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard<std::mutex> lock(mu);
            seen.push_back({req.method, req.body, req.path, req.headers});
        };
        server.Post("/echo", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(req.body, "application/octet-stream");
        });
        server.Put("/echo", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("put:" + req.body, "text/plain");
        });
        server.Post("/moved", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // 307 makes the client repeat the same method and body at the new address, so a
            // followed POST arrives at the POST route of /echo.
            res.status = 307;
            res.set_header("Location", "/echo");
        });
        server.Get("/file.png", [](const httplib::Request&, httplib::Response& res) {
            // 8 signature bytes and 5000 of filling give the 5008 bytes the download test expects.
            res.set_content(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'x'), "image/png");
        });
        server.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server.Get("/slow", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // Holds the answer back for about 2 s at most (200 steps of 10 ms), or until release
            // is set.
            for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("late", "text/plain");
        });
        // A body without end, as a hostile server sends it; with and without a stated length.
        server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                const std::string block(64 * 1024, ' ');
                // Returning false ends the body: either the test is over or the client has hung
                // up.
                return !release && sink.write(block.data(), block.size());
            });
        });
        server.Get("/stated", [](const httplib::Request&, httplib::Response& res) {
            // 3 MiB with its length in the header, so a client can know the size before the body
            // comes.
            res.set_content(std::string(3 << 20, 'x'), "image/png");
        });
        // Bound here and not in the thread, so the port is known before any test builds an address
        // from it.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server.listen_after_bind(); });

        std::string tmpl = (fs::temp_directory_path() / "kumori-net-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and tmpl then holds
        // the real name.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        // Must come before stop() and join(), which would otherwise wait for a handler still
        // holding its answer back.
        release = true;
        owned.reset();  // closes kept-alive connections so the server stops at once
        server.stop();
        // The thread was never started if SetUp gave up at the port check.
        if (thread.joinable()) thread.join();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Polls until the callback ran (or 10 s of real time passed).
    std::optional<HttpResponse> run(const HttpRequest& req) {
        // Stays empty only if no callback came at all. A request that failed still gives a
        // response, with a negative status, so tests assert on the optional first and on the
        // status after.
        std::optional<HttpResponse> got;
        transport.send(req, [&got](const HttpResponse& r) { got = r; });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!got && std::chrono::steady_clock::now() < until) transport.wait(50);
        return got;
    }

    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting makes the lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Gives a loopback port that refuses connections: port 0 lets the system choose a free one,
// getsockname reads which, and closing the socket leaves it without a listener. The result is in
// host byte order, ready to print into an address.
int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);  // nothing listens there now
    return ntohs(a.sin_port);
}

}  // namespace

TEST_F(CurlTransportTest, PostArrivesIntactWithOnlyTheCallersHeaders) {
    HttpRequest req;
    req.url = url("/echo");
    // Line breaks, a zero byte, a byte that is not valid UTF-8 and Japanese text must all pass
    // unchanged. The body is built with sizeof raw - 1, which reads past the zero byte and drops
    // only the terminator.
    static const char raw[] =
        "line1\r\nline2\r\n\0\xff"
        "データ\r\n";
    // Long enough that curl would ask "Expect: 100-continue" by default.
    req.body = std::string(raw, sizeof raw - 1) + std::string((1 << 20) + 100, 'z');
    req.headers = {{"Content-Type", "application/x-kumori; charset=utf-8"},
                   {"X-Kumori", "1"},
                   {"Content-Length", "3"}};  // wrong on purpose: the true length is sent

    auto r = run(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->isError);
    EXPECT_EQ(r->body, req.body);
    ASSERT_EQ(seen.size(), 1u);
    const Seen& s = seen[0];
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.body, req.body);
    EXPECT_EQ(s.headers.find("Content-Type")->second, "application/x-kumori; charset=utf-8");
    EXPECT_EQ(s.headers.find("X-Kumori")->second, "1");
    // Counted first, because the headers are a multimap and find() alone would not reveal a
    // second, contradicting length.
    EXPECT_EQ(s.headers.count("Content-Length"), 1u);
    EXPECT_EQ(s.headers.find("Content-Length")->second, std::to_string(req.body.size()));
    // libcurl adds Accept by itself, and Expect for large posts, so the transport has to hold them
    // back.
    for (const char* invented : {"Expect", "Accept", "User-Agent"})
        EXPECT_EQ(s.headers.count(invented), 0u) << invented;
    EXPECT_EQ(transport.inFlight(), 0u);
}

TEST_F(CurlTransportTest, ARedirectIsFollowedOnlyWhenAsked) {
    for (bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        // Both passes share one server, so the requests of the first must not count in the second.
        seen.clear();
        HttpRequest req;
        req.url = url("/moved");
        req.body = "token=secret";
        req.followRedirects = follow;
        auto r = run(req);
        ASSERT_TRUE(r);
        // When not followed, the redirect itself is the answer and the caller gets its 307.
        EXPECT_EQ(r->status, follow ? 200 : 307);
        ASSERT_EQ(seen.size(), follow ? 2u : 1u) << "the body goes along only when following";
        EXPECT_EQ(seen[0].path, "/moved");
    }
}

TEST(UrlOrigin, SchemeHostAndPortAsTheTransportReadsThem) {
    using platform::net::urlOrigin;
    for (const auto& [url, want] : kumori::test::kUrlOriginCases) EXPECT_EQ(urlOrigin(url), want) << url;
    // The default port is filled in, the case of scheme and host is ignored, and the path plays no
    // part.
    EXPECT_TRUE(platform::net::sameOrigin("http://h:80/a", "HTTP://H/b"));
    EXPECT_FALSE(platform::net::sameOrigin("http://h/a", "https://h/a"));
    // An address that can't be read has no origin, so it does not match even itself.
    EXPECT_FALSE(platform::net::sameOrigin("not an address", "not an address"));
}

TEST_F(CurlTransportTest, BodyWithoutTypeGetsNoInventedContentType) {
    HttpRequest req;
    req.url = url("/echo");
    req.body = "a=1";
    auto r = run(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(seen.size(), 1u);
    // By default libcurl labels a POST body as a web form; the transport must send no type unless
    // the caller named one.
    EXPECT_EQ(seen[0].headers.count("Content-Type"), 0u);
}

TEST_F(CurlTransportTest, OtherMethodsCarryTheirBody) {
    HttpRequest req;
    req.method = "PUT";
    req.url = url("/echo");
    req.body = "hello";
    auto r = run(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The prefix is added only by the PUT route, so it proves that the method was kept.
    EXPECT_EQ(r->body, "put:hello");
}

TEST_F(CurlTransportTest, DownloadLandsInItsFileAndLeavesNoTemporary) {
    HttpRequest req;
    req.method = "GET";
    req.url = url("/file.png");
    req.downloadPath = (dir / "pic.png").string();
    auto r = run(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The bytes went to the file, so the response carries only the path.
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->downloadPath, req.downloadPath);
    auto content = platform::readFile(req.downloadPath);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->size(), 5008u);
    EXPECT_EQ(content->substr(0, 4), "\x89PNG");
    // The exact listing also shows that no temporary file stayed beside the picture.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"pic.png"});
}

// A failed download never leaves a file behind, and never spoils one that was
// already there.
// An answer past its request's cap is cut off and is no answer: nothing kept in memory, nothing on disk.
TEST_F(CurlTransportTest, AnAnswerPastItsCapIsNoAnswer) {
    for (const char* path : {"/endless", "/stated"}) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(path) + (download ? " into a file" : " into memory"));
            HttpRequest req;
            req.method = "GET";
            req.url = url(path);
            // 1 MiB, below both bodies: /endless states no length and must be cut while reading,
            // while /stated announces 3 MiB.
            req.maxBytes = 1 << 20;
            if (download) req.downloadPath = (dir / "picture.png").string();
            auto r = run(req);
            ASSERT_TRUE(r);
            EXPECT_LT(r->status, 0);
            EXPECT_TRUE(r->isError);
            EXPECT_TRUE(r->body.empty());
            EXPECT_EQ(r->errorMessage, platform::tooLargeMessage(1 << 20));
            EXPECT_TRUE(filesInDir().empty());
        }
    }
    // Within its cap an answer is whole.
    HttpRequest req;
    req.method = "GET";
    req.url = url("/stated");
    // The cap equals the body's size exactly, so an answer of just that many bytes is still
    // accepted.
    req.maxBytes = 3 << 20;
    auto r = run(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), size_t{3} << 20);
}

TEST_F(CurlTransportTest, FailedDownloadKeepsTheOldFileAndNoTemporary) {
    struct Case {
        const char* name;
        std::string url;
        bool answered;
        int status;
    };
    // A 404 is an answer, so it is no error even though nothing is saved; a refused connection is
    // an error with a negative status.
    const Case cases[] = {
        {"404", url("/missing.png"), true, 404},
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort()) + "/x.png", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        const fs::path kept = dir / "kept.png";
        const fs::path fresh = dir / "fresh.png";
        ASSERT_TRUE(platform::writeFileAtomic(kept.string(), "old"));

        // One target exists beforehand and must keep its content, the other must not come into
        // being.
        for (const fs::path& target : {kept, fresh}) {
            HttpRequest req;
            req.method = "GET";
            req.url = c.url;
            req.downloadPath = target.string();
            auto r = run(req);
            ASSERT_TRUE(r);
            if (c.answered) {
                EXPECT_EQ(r->status, c.status);
                EXPECT_FALSE(r->isError);
            } else {
                EXPECT_LT(r->status, 0);
                EXPECT_TRUE(r->isError);
                EXPECT_FALSE(r->errorMessage.empty());
            }
        }
        EXPECT_EQ(platform::readFile(kept.string()).value_or(""), "old");
        EXPECT_EQ(filesInDir(), std::vector<std::string>{"kept.png"});
    }
}

TEST_F(CurlTransportTest, NotAnsweredRequestsGetANegativeStatus) {
    struct Case {
        const char* name;
        HttpRequest req;
    };
    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/echo";
    HttpRequest fileScheme;  // addresses from server answers must not reach local files
    fileScheme.method = "GET";
    fileScheme.url = "file:///etc/hostname";
    HttpRequest headerBreak;
    headerBreak.url = url("/echo");
    // The line break in the value would start a second header line, so the request has to fail
    // before it is sent.
    headerBreak.headers = {{"X-A", "1\r\nX-Injected: 2"}};
    HttpRequest badMethod;
    // The space would put a different path into the request line.
    badMethod.method = "GET /other";
    badMethod.url = url("/echo");
    HttpRequest noDir;
    noDir.method = "GET";
    noDir.url = url("/file.png");
    noDir.downloadPath = (dir / "no" / "such" / "dir.png").string();
    const Case cases[] = {{"refused", refused},
                          {"file scheme", fileScheme},
                          {"header line break", headerBreak},
                          {"bad method", badMethod},
                          {"download folder missing", noDir}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.req);
        ASSERT_TRUE(r);
        EXPECT_LT(r->status, 0);
        EXPECT_TRUE(r->isError);
        EXPECT_TRUE(r->body.empty());
    }
    // The /echo requests never got to a handler. The /file.png route records nothing, so the
    // missing folder shows only in its negative status.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(transport.inFlight(), 0u);
}

TEST_F(CurlTransportTest, CancelledRequestNeverCallsBack) {
    HttpRequest req;
    req.method = "GET";
    req.url = url("/slow");
    // With a download path the test also covers what a cancelled transfer leaves on disk.
    req.downloadPath = (dir / "slow.txt").string();
    bool called = false;
    auto id = transport.send(req, [&called](const HttpResponse&) { called = true; });
    // Let the request reach the server before cancelling it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        transport.wait(20);
        // The lock is taken after the wait and dropped each round, so the handler can get in to
        // record the request.
        std::lock_guard<std::mutex> lock(mu);
        if (!seen.empty()) break;
    }
    ASSERT_EQ(transport.inFlight(), 1u);
    transport.cancel(id);
    EXPECT_EQ(transport.inFlight(), 0u);
    // The slow handler may now answer, which is when a cancelled request could wrongly call back.
    release = true;

    // A later request still completes; the cancelled one stays silent.
    HttpRequest next;
    next.url = url("/echo");
    next.body = "after";
    auto r = run(next);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "after");
    // Up to 200 ms more of driving the transport gives a stray callback its chance to show.
    for (int i = 0; i < 10; ++i) transport.wait(20);
    EXPECT_FALSE(called);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{});
}

TEST_F(CurlTransportTest, ACallbackMaySendTheNextRequest) {
    std::vector<int> statuses;
    HttpRequest first;
    first.url = url("/echo");
    first.body = "1";
    transport.send(first, [&](const HttpResponse& r) {
        statuses.push_back(r.status);
        HttpRequest second;
        second.method = "GET";
        second.url = url("/missing.png");
        // Sent from inside the first callback, so the transport must accept new work while it is
        // still delivering an answer.
        transport.send(second, [&](const HttpResponse& r2) { statuses.push_back(r2.status); });
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (statuses.size() < 2 && std::chrono::steady_clock::now() < until) transport.wait(50);
    // The order matters: the second request exists only once the first has been answered.
    EXPECT_EQ(statuses, (std::vector<int>{200, 404}));
}

TEST_F(CurlTransportTest, TimeoutEndsWithoutAnAnswer) {
    HttpRequest req;
    req.method = "GET";
    req.url = url("/slow");
    // Far below the roughly 2 s the slow route can take, so the timeout always comes first.
    req.timeoutMs = 100;
    auto r = run(req);
    ASSERT_TRUE(r);
    EXPECT_LT(r->status, 0);
    EXPECT_TRUE(r->isError);
}
