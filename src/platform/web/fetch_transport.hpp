#pragma once
// The browser's HTTP transport: fetch, with an AbortController for time-outs
// and cancels. Answers are queued on the JavaScript side as they come and
// delivered from poll() in the frame loop, in the order they finished.
#include <map>
#include <memory>
#include <set>

#include "platform/http.hpp"

namespace platform::web {

class FetchTransport : public HttpTransport {
public:
    RequestId send(const HttpRequest& req, HttpCallback cb) override;
    void cancel(RequestId id) override;
    void poll() override;
    size_t inFlight() const override { return pending_.size(); }

private:
    struct Pending {
        HttpRequest req;
        HttpCallback cb;
    };
    std::map<RequestId, Pending> pending_;
    std::set<RequestId> delivering_;
    RequestId next_ = 1;
};

std::shared_ptr<HttpTransport> makeFetchTransport();

}  // namespace platform::web
