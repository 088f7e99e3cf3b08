/*
 * Carries HTTP requests over libcurl's multi interface. send() builds a Transfer, keeps it in a
 * map by id and hands its curl handle to the multi handle; poll() lets curl move bytes, which
 * arrive through receive(), turns ended transfers into answers with finish(), frees them with
 * release(), and only then runs the callbacks. A request that could not start stays in the same
 * map with its reason, so its failure is also reported from poll(). cancel() drops a request at
 * any stage before its callback, which then does not run.
 */
#include "platform/net/curl_transport.hpp"

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

namespace platform::net {

// curl keeps raw pointers into this struct (the struct itself, errbuf, the request body), so it
// must stay at one address until its handle is cleaned up; the map holds it by unique_ptr for
// that.
struct CurlTransport::Transfer {
    RequestId id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest req;
    HttpCallback cb;
    std::string body;
    FILE* file = nullptr;
    // Not empty while a temporary file is on disk that release() must delete; finish() clears it
    // once the file has been renamed to its target.
    std::string tempPath;
    std::string earlyError;  // set when the transfer never started
    size_t received = 0;     // body bytes so far
    bool tooLarge = false;   // cut off at req.maxBytes
    char errbuf[CURL_ERROR_SIZE] = {0};
};

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Takes the next bytes of an answer into the string or the file; past the request's maxBytes the transfer ends
// (curl then reports a write error).
size_t CurlTransport::receive(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    // The cap is inclusive: with maxBytes 100 and 90 received, a piece of 10 is taken and a piece
    // of 11 ends the transfer. A cap of 0 means no limit.
    if (t.req.maxBytes > 0 && t.received + bytes > t.req.maxBytes) {
        t.tooLarge = true;
        return 0;
    }
    t.received += bytes;
    // A short write returns fewer bytes than curl passed in, which makes curl fail the transfer.
    if (t.file) return std::fwrite(data, 1, bytes, t.file);
    t.body.append(data, bytes);
    return bytes;
}

namespace {

// A CR or LF inside a value would end the header line early and start another one.
bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Visible ASCII without a colon; spaces, control characters and bytes from 127 up are refused, as
// is an empty name.
bool isToken(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 32 || c >= 127 || c == ':') return false;
    }
    return true;
}

bool equalsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    // Equal only if both strings ended together: "Accept" against "Accept-Encoding" stops at 6
    // with b at '-', so false.
    return i == a.size() && !b[i];
}

}  // namespace

CurlTransport::CurlTransport() {
    globalInit();
    multi_ = curl_multi_init();
}

CurlTransport::~CurlTransport() {
    while (!transfers_.empty()) cancel(transfers_.begin()->first);
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Frees whatever the transfer still holds and clears each field, so it suits one that stopped
// halfway through send() as well as a finished one. The easy handle leaves the multi handle before
// its cleanup, as curl requires, and the header list goes after the handle that uses it.
static void release(CURLM* multi, CurlTransport::Transfer& t) {
    if (t.easy) {
        curl_multi_remove_handle(multi, t.easy);
        curl_easy_cleanup(t.easy);
        t.easy = nullptr;
    }
    if (t.headers) {
        curl_slist_free_all(t.headers);
        t.headers = nullptr;
    }
    if (t.file) {
        std::fclose(t.file);
        t.file = nullptr;
    }
    if (!t.tempPath.empty()) {
        ::unlink(t.tempPath.c_str());
        t.tempPath.clear();
    }
}

RequestId CurlTransport::send(const HttpRequest& req, HttpCallback cb) {
    auto t = std::make_unique<Transfer>();
    t->id = next_++;
    t->req = req;
    t->cb = std::move(cb);
    Transfer& tr = *t;
    RequestId id = tr.id;
    // Stored before any check, so that each early return below leaves an entry for poll() to
    // answer.
    transfers_[id] = std::move(t);

    const std::string& method = tr.req.method.empty() ? std::string("GET") : tr.req.method;
    if (!isToken(method)) {
        tr.earlyError = "invalid method";
        return id;
    }
    for (const auto& [name, value] : tr.req.headers) {
        if (!isToken(name) || hasLineBreak(value)) {
            tr.earlyError = "invalid header";
            return id;
        }
    }
    if (!tr.req.downloadPath.empty()) {
        // The temporary file sits beside the target, so the later rename stays within one
        // directory. mkstemp replaces the X's in tmpl with the name it chose.
        std::string tmpl = tr.req.downloadPath + ".part.XXXXXX";
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0) {
            tr.earlyError = "cannot create " + tr.req.downloadPath;
            return id;
        }
        tr.tempPath = tmpl;
        tr.file = ::fdopen(fd, "wb");
        if (!tr.file) {
            ::close(fd);
            tr.earlyError = "cannot create " + tr.req.downloadPath;
            return id;
        }
    }

    CURL* e = curl_easy_init();
    if (!e) {
        tr.earlyError = "curl_easy_init failed";
        return id;
    }
    tr.easy = e;
    // Lets poll() get from a finished curl handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &tr);
    curl_easy_setopt(e, CURLOPT_URL, tr.req.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, tr.errbuf);
    // Addresses come from server answers too: only the web's own schemes.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, tr.req.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    if (tr.req.timeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(tr.req.timeoutMs));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::receive);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &tr);
    // A stated length over the cap ends the transfer before its body.
    if (tr.req.maxBytes > 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(tr.req.maxBytes));

    bool sendsBody = false;
    if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        sendsBody = true;
    } else {
        // Any other method, such as PUT or DELETE, is sent by name, with a body only if there is
        // one.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        sendsBody = !tr.req.body.empty();
    }
    if (sendsBody) {
        // curl does not copy these bytes; they stay valid because tr.req lives as long as the
        // handle. The explicit size allows zero bytes in the body, and an empty POST.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, tr.req.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(tr.req.body.size()));
    }

    // Only the caller's headers, plus what the transfer needs. curl always
    // sends the true Content-Length, so a caller's copy is not sent twice.
    bool hasType = false, hasAccept = false;
    auto add = [&tr](const std::string& line) { tr.headers = curl_slist_append(tr.headers, line.c_str()); };
    for (const auto& [name, value] : tr.req.headers) {
        if (equalsNoCase(name, "Content-Length")) continue;
        if (equalsNoCase(name, "Content-Type")) hasType = true;
        if (equalsNoCase(name, "Accept")) hasAccept = true;
        // In curl's header list "Name;" sends a header with an empty value, while "Name:" would
        // remove it.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // A name with nothing after the colon stops curl from adding its own default for that header.
    add("Expect:");
    if (!hasType) add("Content-Type:");
    if (!hasAccept) add("Accept:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, tr.headers);

    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
        // The handle never joined the multi handle, so it is cleaned up here and cleared before
        // release() could try to remove it.
        curl_easy_cleanup(e);
        tr.easy = nullptr;
        tr.earlyError = "curl_multi_add_handle failed";
    }
    return id;
}

void CurlTransport::cancel(RequestId id) {
    // Covers a request whose transfer is already gone but whose callback is still waiting in
    // poll().
    delivering_.erase(id);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    release(static_cast<CURLM*>(multi_), *it->second);
    transfers_.erase(it);
}

// Builds the answer while the curl handle is still alive, since the status, type and redirect
// target are read from it. An HTTP status such as 404 is not an error here; isError means that no
// usable answer came.
HttpResponse CurlTransport::finish(Transfer& t, int curlCode) {
    HttpResponse r;
    r.id = t.id;
    r.downloadPath = t.req.downloadPath;
    if (!t.earlyError.empty()) {
        r.errorMessage = t.earlyError;
    } else if (t.tooLarge || curlCode == CURLE_FILESIZE_EXCEEDED) {
        // Tested before the general failure, because a cut made by receive() reaches us as a plain
        // write error.
        r.errorMessage = tooLargeMessage(t.req.maxBytes);
    } else if (curlCode != CURLE_OK) {
        r.errorMessage = t.errbuf[0] ? t.errbuf : curl_easy_strerror(static_cast<CURLcode>(curlCode));
    } else {
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        r.status = static_cast<int>(code);
        r.isError = false;
        r.body = std::move(t.body);
        const char* type = nullptr;
        if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) r.contentType = type;
        const char* target = nullptr;
        if (!t.req.followRedirects && curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
            r.location = target;
    }
    if (t.file) {
        // Buffered data is pushed to the disk before the rename, so a full disk shows up as an
        // error here and the old target stays in place.
        bool written = std::fflush(t.file) == 0 && ::fsync(::fileno(t.file)) == 0;
        written = std::fclose(t.file) == 0 && written;
        t.file = nullptr;
        if (!r.isError && !written) {
            r.status = -1;
            r.isError = true;
            r.errorMessage = "cannot write " + t.req.downloadPath;
        }
        // The target only ever holds a whole, successful answer.
        if (!r.isError && r.status >= 200 && r.status < 300) {
            if (std::rename(t.tempPath.c_str(), t.req.downloadPath.c_str()) == 0) {
                t.tempPath.clear();
            } else {
                r.status = -1;
                r.isError = true;
                r.errorMessage = "cannot write " + t.req.downloadPath;
            }
        }
    }
    return r;
}

void CurlTransport::poll() {
    if (transfers_.empty()) return;  // a frame with nothing in flight costs nothing here
    CURLM* multi = static_cast<CURLM*>(multi_);
    int running = 0;
    curl_multi_perform(multi, &running);

    struct Done {
        RequestId id;
        HttpResponse r;
        HttpCallback cb;
    };
    // Answers are gathered first and delivered last, so callbacks may call send() or cancel()
    // without disturbing the loops over transfers_ or curl's message queue.
    std::vector<Done> done;
    for (auto& [id, t] : transfers_) {
        if (!t->earlyError.empty()) done.push_back({id, finish(*t, CURLE_OK), std::move(t->cb)});
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
        if (!t) continue;
        done.push_back({t->id, finish(*t, m->data.result), std::move(t->cb)});
    }
    for (auto& d : done) {
        auto it = transfers_.find(d.id);
        if (it == transfers_.end()) continue;
        release(multi, *it->second);
        transfers_.erase(it);
        // The id moves from transfers_ to delivering_, where cancel() can still find it.
        delivering_.insert(d.id);
    }
    // A callback may cancel a request that finished in the same poll.
    for (auto& d : done) {
        // Nothing to erase means an earlier callback in this round cancelled it.
        if (delivering_.erase(d.id) == 0) continue;
        if (d.cb) d.cb(d.r);
    }
}

void CurlTransport::wait(int ms) {
    if (transfers_.empty()) return;
    curl_multi_poll(static_cast<CURLM*>(multi_), nullptr, 0, ms, nullptr);
    poll();
}

std::shared_ptr<HttpTransport> makeCurlTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace platform::net
