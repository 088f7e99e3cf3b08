/*
 * Checks how HTTP requests are sent, answered and cancelled, with two transports. The first group
 * removes the installed transport, so requests go to the default one, which fails them at the next
 * poll(). The second drives a FakeHttpTransport by hand: send() queues a request and respond()
 * answers it, writing the body to a file if the request names a download path. In both, a callback
 * runs during poll() or respond(), not inside send().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/files.hpp"
#include "platform/http.hpp"
#include "support/platform_fixture.hpp"

namespace fs = std::filesystem;
using platform::FakeHttpTransport;
using platform::Http;
using platform::HttpRequest;
using platform::HttpResponse;

namespace {

class DefaultTransportTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Comes after the base SetUp, so that the fake transport provided by the base fixture does
        // not stay in use.
        Http::get().setTransport(nullptr);
    }
};

TEST_F(DefaultTransportTest, EveryRequestEndsWithoutAnswerOnTheNextPoll) {
    std::vector<HttpResponse> got;
    HttpRequest req;
    req.url = "http://127.0.0.1/x";
    auto id = Http::get().send(req, [&](const HttpResponse& r) { got.push_back(r); });
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(got.empty());  // never inside send
    EXPECT_EQ(Http::get().inFlight(), 1u);
    Http::get().transport().poll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, id);
    // A negative status means that no answer came, as opposed to an HTTP error code.
    EXPECT_EQ(got[0].status, -1);
    EXPECT_TRUE(got[0].isError);
    EXPECT_EQ(got[0].errorMessage, "no transport");
    EXPECT_EQ(Http::get().inFlight(), 0u);
}

TEST_F(DefaultTransportTest, CancelledRequestIsNeverAnswered) {
    int calls = 0;
    auto a = Http::get().send({}, [&](const HttpResponse&) { ++calls; });
    Http::get().send({}, [&](const HttpResponse&) { ++calls; });
    Http::get().cancel(a);
    Http::get().transport().poll();
    EXPECT_EQ(calls, 1);

    // The first answer cancels the second one in the same poll.
    calls = 0;
    // The first callback reads this by reference, so it sees the id assigned after both requests
    // are sent.
    platform::RequestId second = 0;
    Http::get().send({}, [&](const HttpResponse&) {
        ++calls;
        // The poll is already under way, so it must check that a request is still waiting right
        // before answering it.
        Http::get().cancel(second);
    });
    second = Http::get().send({}, [&](const HttpResponse&) { ++calls; });
    Http::get().transport().poll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Http::get().inFlight(), 0u);
}

TEST_F(DefaultTransportTest, RequestSentFromACallbackWaitsForTheNextPoll) {
    int inner = 0;
    // If the inner request were answered in the same poll, a callback that keeps sending again
    // would never let that poll return.
    Http::get().send({}, [&](const HttpResponse&) { Http::get().send({}, [&](const HttpResponse&) { ++inner; }); });
    Http::get().transport().poll();
    EXPECT_EQ(inner, 0);
    Http::get().transport().poll();
    EXPECT_EQ(inner, 1);
}

class FakeTransportTest : public PlatformTest {
protected:
    HttpRequest download(const std::string& name) {
        HttpRequest r;
        r.method = "GET";
        r.url = "http://127.0.0.1/" + name;
        r.downloadPath = (dir / name).string();
        return r;
    }
    const fs::path& dir = temporaryDir;
    // Separate from the fake behind Http::get(), so these tests call send() and respond() on it
    // directly.
    FakeHttpTransport fake;
};

TEST_F(FakeTransportTest, AnswersOldestFirstOrById) {
    std::vector<std::string> order;
    HttpRequest a, b, c;
    a.url = "a";
    b.url = "b";
    c.url = "c";
    fake.send(a, [&](const HttpResponse& r) { order.push_back("a:" + r.body); });
    auto idb = fake.send(b, [&](const HttpResponse& r) { order.push_back("b:" + r.body); });
    fake.send(c, [&](const HttpResponse& r) { order.push_back("c:" + r.body); });
    // Answering b by id takes it out of the middle. The calls without an id then serve a and c,
    // the oldest waiting each time.
    EXPECT_TRUE(fake.respond(idb, 200, "2"));
    EXPECT_TRUE(fake.respond(200, "1"));
    EXPECT_TRUE(fake.respond(500, "3"));
    EXPECT_FALSE(fake.respond(200));
    // An answered id is no longer waiting, so it cannot be answered twice.
    EXPECT_FALSE(fake.respond(idb, 200));
    EXPECT_EQ(order, (std::vector<std::string>{"b:2", "a:1", "c:3"}));
    // The log of sent requests keeps its entries after they are answered.
    ASSERT_EQ(fake.sent.size(), 3u);
    EXPECT_EQ(fake.sent[2].url, "c");
}

TEST_F(FakeTransportTest, DownloadWritesTheAnswerIntoTheFile) {
    struct Case {
        int status;
        bool fileWritten;
        bool isError;
    };
    // A 404 is still an answer, so its body is saved and isError stays false; only -1 leaves no
    // file.
    const Case cases[] = {{200, true, false}, {404, true, false}, {-1, false, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A fresh name per case keeps an earlier file from satisfying the existence check.
        auto req = download("pic" + std::to_string(n++) + ".png");
        HttpResponse got;
        fake.send(req, [&](const HttpResponse& r) { got = r; });
        ASSERT_TRUE(fake.respond(c.status, "PNGDATA"));
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.isError, c.isError);
        EXPECT_EQ(got.downloadPath, req.downloadPath);
        // The content went to the file and is not handed over a second time in the body.
        EXPECT_TRUE(got.body.empty());
        EXPECT_EQ(fs::exists(req.downloadPath), c.fileWritten);
        if (c.fileWritten) {
            EXPECT_EQ(platform::readFile(req.downloadPath), "PNGDATA");
        }
    }
}

TEST_F(FakeTransportTest, DownloadIntoAMissingFolderIsAnError) {
    auto req = download("missing/pic.png");
    HttpResponse got;
    fake.send(req, [&](const HttpResponse& r) { got = r; });
    ASSERT_TRUE(fake.respond(200, "x"));
    // The server's 200 is replaced by a negative status, so a caller that looks only at the status
    // also notices that nothing was saved.
    EXPECT_LT(got.status, 0);
    EXPECT_TRUE(got.isError);
}

TEST_F(FakeTransportTest, CancelRecordsTheIdAndSilencesTheCallback) {
    int calls = 0;
    auto id = fake.send(download("c.png"), [&](const HttpResponse&) { ++calls; });
    fake.cancel(id);
    EXPECT_EQ(fake.cancelled, std::vector<platform::RequestId>{id});
    EXPECT_EQ(fake.inFlight(), 0u);
    // Neither the id nor the oldest-first form finds the cancelled request, so no file is written
    // either.
    EXPECT_FALSE(fake.respond(id, 200, "x"));
    EXPECT_FALSE(fake.respond(200, "x"));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(dir / "c.png"));
}

TEST_F(FakeTransportTest, InstalledFakeServesTheSingleton) {
    Http::get().send({}, nullptr);
    // The fixture's http is the transport behind the singleton, so a request sent there shows up
    // here.
    EXPECT_EQ(http->inFlight(), 1u);
    EXPECT_TRUE(http->respond(200));  // a missing callback is fine
}

}  // namespace
