/*
 * Passes requests to the installed transport and supplies two that use no network: one fails each
 * request at the next poll, the other holds requests until a test answers them. Both take an entry
 * off their pending list before running its callback, so the callback may send or cancel freely.
 * Both number their requests from 1, so an id means something only to the transport that gave it,
 * and replacing the transport does not move pending requests over.
 */
#include "platform/http.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/files.hpp"

namespace platform {

// Sleeps at most 2 ms even when ms is larger, so a caller that wants to wait longer must call
// again. What finishes during the sleep is delivered by the next poll.
void HttpTransport::wait(int ms) {
    poll();
    if (inFlight() > 0 && ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 2)));
}

namespace {

// Used until a real transport is installed: every request ends, on the next
// poll, as one that got no answer.
class NoTransport : public HttpTransport {
public:
    RequestId send(const HttpRequest& req, HttpCallback cb) override {
        // The callback never runs from within send, so the caller has the id before any answer
        // comes.
        RequestId id = next_++;
        pending_.push_back({id, req.downloadPath, std::move(cb)});
        return id;
    }
    void cancel(RequestId id) override {
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; }),
                       pending_.end());
    }
    void poll() override {
        // Only what was sent before this poll; a callback may send or cancel.
        std::vector<RequestId> ids;
        for (const auto& e : pending_) ids.push_back(e.id);
        for (RequestId id : ids) {
            // Looked up again by id, because an earlier callback in this round may have cancelled
            // the request or moved the entries.
            auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; });
            if (it == pending_.end()) continue;
            Entry e = std::move(*it);
            pending_.erase(it);
            HttpResponse r;
            r.id = e.id;
            r.status = -1;
            r.isError = true;
            r.downloadPath = e.downloadPath;
            r.errorMessage = "no transport";
            if (e.cb) e.cb(r);
        }
    }
    size_t inFlight() const override { return pending_.size(); }

private:
    struct Entry {
        RequestId id;
        std::string downloadPath;
        HttpCallback cb;
    };
    std::vector<Entry> pending_;
    RequestId next_ = 1;
};

}  // namespace

Http& Http::get() {
    static Http* h = new Http;  // outlives exit: destructors of others may still call in
    return *h;
}

// Setting a null pointer makes the next transport() call install a NoTransport.
void Http::setTransport(std::shared_ptr<HttpTransport> t) { transport_ = std::move(t); }

// The reference holds only while this transport stays installed, unless the caller shares its
// ownership.
HttpTransport& Http::transport() {
    if (!transport_) transport_ = std::make_shared<NoTransport>();
    return *transport_;
}

RequestId FakeHttpTransport::send(const HttpRequest& req, HttpCallback cb) {
    RequestId id = next_++;
    sent.push_back(req);
    pending_.push_back({id, req, std::move(cb)});
    return id;
}

// The id is recorded even when no such request is pending, so tests also see late cancels.
void FakeHttpTransport::cancel(RequestId id) {
    cancelled.push_back(id);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; }),
                   pending_.end());
}

std::string tooLargeMessage(size_t maxBytes) {
    return "the answer is larger than " + std::to_string(maxBytes) + " bytes";
}

// send appends and erasing keeps the order, so the front is the oldest request.
bool FakeHttpTransport::respond(int status, const std::string& body) {
    if (pending_.empty()) return false;
    return respond(pending_.front().id, status, body);
}

bool FakeHttpTransport::respond(RequestId id, int status, const std::string& body) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
    if (it == pending_.end()) return false;
    Pending p = std::move(*it);
    pending_.erase(it);

    HttpResponse r;
    r.id = id;
    r.status = status;
    r.isError = status < 0;
    r.downloadPath = p.req.downloadPath;
    // The size test comes before the download case, so a body that is too large writes no file.
    // With maxBytes 10, a body of 10 bytes passes and one of 11 comes back with status -1; a limit
    // of 0 turns the test off.
    if (status < 0) {
        r.errorMessage = "no answer";
    } else if (p.req.maxBytes > 0 && body.size() > p.req.maxBytes) {
        r.status = -1;
        r.isError = true;
        r.errorMessage = tooLargeMessage(p.req.maxBytes);
    } else if (!p.req.downloadPath.empty()) {
        // Like a real download: whatever the server answered lands in the file.
        if (!writeFileAtomic(p.req.downloadPath, body)) {
            r.status = -1;
            r.isError = true;
            r.errorMessage = "cannot write " + p.req.downloadPath;
        }
    } else {
        r.body = body;
    }
    if (p.cb) p.cb(r);
    return true;
}

// Only id and isError are set here; the rest reaches the callback as given. Unlike respond, it
// neither checks maxBytes nor writes the download file.
bool FakeHttpTransport::respondWith(HttpResponse answer) {
    if (pending_.empty()) return false;
    Pending p = std::move(pending_.front());
    pending_.erase(pending_.begin());
    answer.id = p.id;
    answer.isError = answer.status < 0;
    if (p.cb) p.cb(answer);
    return true;
}

}  // namespace platform
