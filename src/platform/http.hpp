#pragma once
// Asynchronous HTTP: POST (or any method) with headers and body, GET into a
// file, cancel. Completions are delivered on the main thread from the frame
// loop (phase Input). Status is negative when there was no answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using RequestId = uint64_t;  // 0 is never valid

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string downloadPath;     // non-empty: write the answer body to this absolute file
    double timeoutMs = 0;         // 0 = none at this layer (callers time out themselves)
    bool followRedirects = true;  // false: a 3xx answer comes back with its location
    size_t maxBytes = 0;          // above 0: a longer answer body is cut off and comes back as no answer
};

// How long one attempt of a request may take before its caller gives up.
constexpr double kRequestTimeoutMs = 30000;
// The most an answer may carry, by what it is: a game server's JSON answer or popup description, a web
// view's page, a picture. More is no answer of that kind (an endless body must not fill memory or disk).
constexpr size_t kMaxAnswerBytes = size_t{1} << 20;
constexpr size_t kMaxPageBytes = size_t{4} << 20;
constexpr size_t kMaxPictureBytes = size_t{8} << 20;

// The error of an answer cut off at maxBytes.
std::string tooLargeMessage(size_t maxBytes);

struct HttpResponse {
    RequestId id = 0;
    int status = -1;      // < 0: no answer (connection refused, DNS, ...)
    bool isError = true;  // true when status < 0
    std::string body;     // empty for downloads
    std::string downloadPath;
    std::string errorMessage;
    std::string contentType;  // the answer's Content-Type, "" when none
    std::string location;     // a redirect's absolute target (followRedirects off)
};

using HttpCallback = std::function<void(const HttpResponse&)>;

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual RequestId send(const HttpRequest& req, HttpCallback cb) = 0;
    virtual void cancel(RequestId id) = 0;  // the callback is never called after this
    virtual void poll() = 0;                // deliver finished requests
    virtual size_t inFlight() const = 0;
    // Waits in real time, up to ms milliseconds, for answers, then delivers
    // what finished (the driver's wait-net). Default: poll, then sleep a little.
    virtual void wait(int ms);
};

class Http {
public:
    static Http& get();
    // The transport in use (default: libcurl). Tests install a fake.
    void setTransport(std::shared_ptr<HttpTransport> t);
    HttpTransport& transport();
    RequestId send(const HttpRequest& req, HttpCallback cb) { return transport().send(req, std::move(cb)); }
    void cancel(RequestId id) { transport().cancel(id); }
    size_t inFlight() { return transport().inFlight(); }

private:
    std::shared_ptr<HttpTransport> transport_;
};

// For unit tests: requests wait until the test answers them.
class FakeHttpTransport : public HttpTransport {
public:
    struct Pending {
        RequestId id;
        HttpRequest req;
        HttpCallback cb;
    };
    RequestId send(const HttpRequest& req, HttpCallback cb) override;
    void cancel(RequestId id) override;
    void poll() override {}
    size_t inFlight() const override { return pending_.size(); }

    const std::vector<Pending>& pending() const { return pending_; }
    std::vector<HttpRequest> sent;  // every request ever sent, in order
    std::vector<RequestId> cancelled;
    // Answers the oldest pending request (or the one with that id). For a
    // download with an answer (status >= 0) the body is written to its
    // downloadPath, as a real transport does; status < 0 writes nothing. A body
    // over the request's maxBytes comes back as no answer, as from a real one.
    bool respond(int status, const std::string& body = "");
    bool respond(RequestId id, int status, const std::string& body = "");
    // Answers the oldest pending request with a whole answer (headers included).
    bool respondWith(HttpResponse answer);

private:
    std::vector<Pending> pending_;
    RequestId next_ = 1;
};

}  // namespace platform
