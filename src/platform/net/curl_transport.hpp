#pragma once
// The real HTTP transport: libcurl's multi interface, driven from the frame
// loop through poll(). Nothing runs on another thread.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/http.hpp"

namespace platform::net {

class CurlTransport : public HttpTransport {
public:
    CurlTransport();
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    // Starts the transfer; the callback runs from a later poll(). A URL that is
    // not http(s) or a download whose file cannot be created is answered with a
    // negative status at the next poll().
    RequestId send(const HttpRequest& req, HttpCallback cb) override;
    void cancel(RequestId id) override;
    void poll() override;
    size_t inFlight() const override { return transfers_.size(); }

    // Blocks up to ms milliseconds until a socket is ready (or nothing is in
    // flight), then polls. For real-time waits such as the driver's wait-net.
    void wait(int ms) override;

    struct Transfer;

private:
    void* multi_ = nullptr;  // CURLM*
    std::map<RequestId, std::unique_ptr<Transfer>> transfers_;
    std::set<RequestId> delivering_;  // finished in this poll, callback not yet run
    RequestId next_ = 1;
    HttpResponse finish(Transfer& t, int curlCode);
    static size_t receive(char* data, size_t size, size_t n, void* user);
};

// A new libcurl transport, for Http::setTransport.
std::shared_ptr<HttpTransport> makeCurlTransport();

}  // namespace platform::net
