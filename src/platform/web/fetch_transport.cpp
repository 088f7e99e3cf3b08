/*
 * Runs HTTP requests through the browser's fetch and hands their answers to C++ callbacks. send()
 * files the request under a new id and starts the fetch; the JavaScript side keeps the running
 * ones in a live map and the finished ones in a done queue. poll() empties that queue through one
 * heap block per answer, matches it to its pending request, writes downloads to their files and
 * only then runs callbacks. No callback runs without poll() being called, not even for a request
 * refused in send().
 */
#include "platform/web/fetch_transport.hpp"

#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace platform::web {

namespace {

// Starts a fetch; its answer waits in Module.kumoriFetch.done until taken.
// clang-format off
EM_JS(void, kumori_fetch_start,
      (double id, const char* method, const char* url, const char* headers, const uint8_t* body, int bodySize,
       double timeoutMs, int follow, double maxBytes, int background),
      {
          var f = Module.kumoriFetch || (Module.kumoriFetch = {live: new Map(), done: []});
          var key = id;
          var ctl = new AbortController();
          var timedOut = false;
          var timer = timeoutMs > 0 ? setTimeout(function() { timedOut = true; ctl.abort(); }, timeoutMs) : 0;
          f.live.set(key, ctl);
          var init = {
              method: UTF8ToString(method),
              headers: JSON.parse(UTF8ToString(headers)),
              signal: ctl.signal,
              redirect: follow ? "follow" : "manual",
              credentials: "same-origin",
              cache: "no-store"
          };
          // A download into a file is nobody's wait: the page's own pictures go first.
          if (background) init.priority = "low";
          if (bodySize > 0 || (init.method != "GET" && init.method != "HEAD"))
              init.body = HEAPU8.slice(body, body + bodySize);
          var finish = function(answer) {
              // The timer runs until this point, so the time-out covers reading the body as well
              // as waiting for the headers.
              if (timer) clearTimeout(timer);
              // Removing the key decides who answers: the first finish wins, and a later one, such
              // as the rejection that follows an abort, finds nothing and adds no second answer.
              if (!f.live.delete(key)) return;   // cancelled
              answer.id = key;
              f.done.push(answer);
          };
          fetch(UTF8ToString(url), init)
              .then(function(res) {
                  // With following turned off, fetch hides a redirect's status and Location, so it
                  // can only be reported as an error.
                  if (res.type == "opaqueredirect")
                      return finish({status: -1, error: "the browser keeps a redirect's target to itself"});
                  var type = res.headers.get("Content-Type") || "";
                  var tooLarge = function() {
                      ctl.abort();
                      finish({status: -1, error: "the answer is larger than " + maxBytes + " bytes"});
                  };
                  // Without a cap (0 or less) or a readable stream the body is buffered whole, and
                  // a cap can only be checked afterwards.
                  if (!(maxBytes > 0) || !res.body || !res.body.getReader) {
                      return res.arrayBuffer().then(function(buf) {
                          if (maxBytes > 0 && buf.byteLength > maxBytes) return tooLarge();
                          finish({status: res.status, body: new Uint8Array(buf), type: type});
                      });
                  }
                  // Read piece by piece, and stop once past the cap: an endless body never fills memory.
                  if (Number(res.headers.get("Content-Length") || 0) > maxBytes) return tooLarge();
                  var reader = res.body.getReader();
                  var parts = [];
                  var total = 0;
                  var pump = function() {
                      return reader.read().then(function(step) {
                          if (step.done) {
                              var body = new Uint8Array(total);
                              var at = 0;
                              // Joins the pieces in order: pieces of 3 and 5 bytes land at offsets
                              // 0 and 3 of an 8-byte body.
                              parts.forEach(function(p) { body.set(p, at); at += p.length; });
                              return finish({status: res.status, body: body, type: type});
                          }
                          total += step.value.length;
                          // Exactly maxBytes still passes. With a cap of 10, pieces of 6 and 5
                          // bytes make 11, and the second is dropped unstored.
                          if (total > maxBytes) return tooLarge();
                          parts.push(step.value);
                          // Returning the promise keeps each read in the chain, so a failure
                          // halfway through the body reaches the catch below.
                          return pump();
                      });
                  };
                  return pump();
              })
              .catch(function(e) {
                  // An abort by the timer rejects like any other failure; the flag is what tells
                  // the two apart.
                  finish({status: -1, error: timedOut ? "timed out" : String(e && e.message || e)});
              });
      });
// clang-format on

// clang-format off
EM_JS(void, kumori_fetch_cancel, (double id), {
    var f = Module.kumoriFetch;
    if (!f) return;
    var ctl = f.live.get(id);
    if (ctl) {
        // Must come before the abort, so that the rejection it causes finds no live entry and
        // queues no answer.
        f.live.delete(id);
        ctl.abort();
    }
    f.done = f.done.filter(function(a) { return a.id != id; });
});
// clang-format on

// The oldest answer as one block: id (f64), status (i32), then the lengths
// of the body, content type and error (i32 each) and their bytes. 0 when none.
// clang-format off
EM_JS(uint8_t*, kumori_fetch_take, (), {
    var f = Module.kumoriFetch;
    if (!f || !f.done.length) return 0;
    var a = f.done.shift();
    var enc = new TextEncoder();
    var body = a.body || new Uint8Array(0);
    var type = enc.encode(a.type || "");
    var error = enc.encode(a.error || "");
    var size = 24 + body.length + type.length + error.length;
    var p = _malloc(size);
    HEAPF64[p >> 3] = a.id;
    HEAP32[(p >> 2) + 2] = a.status;
    HEAP32[(p >> 2) + 3] = body.length;
    HEAP32[(p >> 2) + 4] = type.length;
    HEAP32[(p >> 2) + 5] = error.length;
    HEAPU8.set(body, p + 24);
    HEAPU8.set(type, p + 24 + body.length);
    HEAPU8.set(error, p + 24 + body.length + type.length);
    return p;
});
// clang-format on

bool isToken(const std::string& s) {
    if (s.empty()) return false;
    // Accepts visible ASCII without separators: "X-Id" passes, "X Id" and "X:Id" do not.
    for (unsigned char c : s)
        if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    return true;
}

}  // namespace

RequestId FetchTransport::send(const HttpRequest& req, HttpCallback cb) {
    const RequestId id = next_++;
    // Filed before the fetch starts, since poll() drops answers whose id is not pending.
    pending_[id] = Pending{req, std::move(cb)};
    const std::string method = req.method.empty() ? std::string("GET") : req.method;
    // The scheme is compared case-sensitively, and relative addresses are refused.
    const bool web = req.url.rfind("http://", 0) == 0 || req.url.rfind("https://", 0) == 0;
    nlohmann::json headers = nlohmann::json::object();
    bool valid = isToken(method) && web;
    for (const auto& [name, value] : req.headers) {
        // A line break in a value could start another header, so one such value refuses the whole
        // request.
        if (!isToken(name) || value.find_first_of("\r\n") != std::string::npos) valid = false;
        if (name == "Content-Length") continue;  // the browser's own
        headers[name] = value;
    }
    if (!valid) {
        // Answered at the next poll, as every other answer.
        // clang-format off
        EM_ASM({
            var f = Module.kumoriFetch || (Module.kumoriFetch = {live: new Map(), done: []});
            f.done.push({id: $0, status: -1, error: "invalid request"});
        }, static_cast<double>(id));
        // clang-format on
        return id;
    }
    // The pointers need to live only for this call: the script copies the strings and the body
    // before it returns.
    kumori_fetch_start(static_cast<double>(id), method.c_str(), req.url.c_str(), headers.dump().c_str(),
                       reinterpret_cast<const uint8_t*>(req.body.data()), static_cast<int>(req.body.size()),
                       req.timeoutMs, req.followRedirects ? 1 : 0, static_cast<double>(req.maxBytes),
                       req.downloadPath.empty() ? 0 : 1);
    return id;
}

void FetchTransport::cancel(RequestId id) {
    // Covers an answer already taken by poll() whose callback has not run yet; the next line
    // covers one still running or queued.
    delivering_.erase(id);
    if (pending_.erase(id)) kumori_fetch_cancel(static_cast<double>(id));
}

void FetchTransport::poll() {
    struct Done {
        HttpResponse r;
        HttpCallback cb;
    };
    // Answers are collected first and callbacks run afterwards, so a callback may call send() or
    // cancel() without disturbing the loop over the queue or an iterator into pending_.
    std::vector<Done> done;
    while (uint8_t* p = kumori_fetch_take()) {
        double idValue = 0;
        int32_t head[4] = {};
        std::memcpy(&idValue, p, 8);
        std::memcpy(head, p + 8, 16);
        const auto* bytes = reinterpret_cast<const char*>(p + 24);
        HttpResponse r;
        r.id = static_cast<RequestId>(idValue);
        r.status = head[0];
        // Only a negative status is a transport error; a 404 arrives as an ordinary answer.
        r.isError = r.status < 0;
        // Lengths, not terminators, separate the parts, so zero bytes in a body survive. With
        // lengths 5, 9 and 0, the type starts at byte 5 and the error at byte 14.
        std::string body(bytes, static_cast<size_t>(head[1]));
        r.contentType.assign(bytes + head[1], static_cast<size_t>(head[2]));
        r.errorMessage.assign(bytes + head[1] + head[2], static_cast<size_t>(head[3]));
        // Everything has been copied out by now, so the block is freed ahead of the early continue
        // below.
        std::free(p);
        auto it = pending_.find(r.id);
        if (it == pending_.end()) continue;
        r.downloadPath = it->second.req.downloadPath;
        if (r.downloadPath.empty()) {
            r.body = std::move(body);
        } else if (!r.isError && r.status >= 200 && r.status < 300 && !writeFileAtomic(r.downloadPath, body)) {
            // The target only ever holds a whole, successful answer.
            r.status = -1;
            r.isError = true;
            r.errorMessage = "cannot write " + r.downloadPath;
        }
        done.push_back({std::move(r), std::move(it->second.cb)});
        pending_.erase(it);
        // The id is read back from the vector because r has been moved from.
        delivering_.insert(done.back().r.id);
    }
    // A callback may cancel a request that finished in the same poll.
    for (auto& d : done) {
        // Erasing both tests and clears the mark: 0 means an earlier callback in this loop
        // cancelled the request, so its own is skipped.
        if (delivering_.erase(d.r.id) == 0) continue;
        if (d.cb) d.cb(d.r);
    }
}

std::shared_ptr<HttpTransport> makeFetchTransport() { return std::make_shared<FetchTransport>(); }

}  // namespace platform::web
