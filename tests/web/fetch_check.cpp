// The browser transport against a real kumori-server, run by node:
//   node fetch_check.js BASE_URL TEMP_DIR
// Prints one line per case and exits 0 when every case answered as expected.
#include <emscripten.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/web/fetch_transport.hpp"

namespace {

// Requests whose answer is an HTTP status, even 404, are expected with isError false; those that
// never get a usable answer are expected with a negative status.
struct Case {
    const char* name;
    platform::HttpRequest req;
    std::function<bool(const platform::HttpResponse&)> expect;
    // A cancelled case has a null expect, so its callback must return before calling it.
    bool cancelled = false;
    bool answered = false;
};

// These outlive main, which returns while requests are still pending; the callbacks hold pointers
// into this vector.
std::vector<Case> cases;
platform::web::FetchTransport transport;
int failures = 0;
int frames = 0;

void report(Case& c, bool ok, const std::string& what) {
    std::printf("%s %s: %s\n", ok ? "ok" : "FAIL", c.name, what.c_str());
    if (!ok) ++failures;
}

// Runs once per main loop tick; poll comes first so that answers it delivers count before the
// in-flight test. The limit is 60 * 20 = 1200 ticks, about 20 seconds at 60 a second, and the
// 1201st tick with requests still pending ends the run.
void frame() {
    transport.poll();
    if (transport.inFlight() == 0 || ++frames > 60 * 20) {
        // Also catches a request that left the in-flight count without its callback having run.
        for (auto& c : cases)
            if (!c.answered && !c.cancelled) report(c, false, "no answer");
        // The main loop keeps the runtime alive after main returns, so the exit code has to be
        // given here.
        emscripten_force_exit(failures ? 1 : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // 2 tells wrong usage from 1, which means a case failed.
    if (argc < 3) return 2;
    const std::string base = argv[1];
    const std::string temp = argv[2];
    auto req = [](std::string method, std::string url) {
        platform::HttpRequest r;
        r.method = std::move(method);
        r.url = std::move(url);
        return r;
    };
    cases.push_back({"a page", req("GET", base + "sc.php"), [](const platform::HttpResponse& r) {
                         return r.status == 200 && !r.isError && r.contentType.find("text/html") == 0 &&
                                !r.body.empty();
                     }});
    platform::HttpRequest capped = req("GET", base + "sc.php");
    // The page must be longer than 64 bytes for this case to hold; the cut-off answer gives no
    // partial body.
    capped.maxBytes = 64;
    cases.push_back({"an answer over its cap", capped, [](const platform::HttpResponse& r) {
                         return r.status < 0 && r.isError && r.body.empty() &&
                                r.errorMessage == platform::tooLargeMessage(64);
                     }});
    platform::HttpRequest reg = req("POST", base + "user/register.php");
    reg.headers = {{"Content-Type", "multipart/form-data; boundary=check"}};
    // The boundary must match the header's: "check" becomes "--check" before the part and
    // "--check--" at the end.
    reg.body = "--check\r\nContent-Disposition: form-data; name=\"platform\"\r\n\r\nAndroid\r\n--check--\r\n";
    cases.push_back({"a call with a body", reg, [](const platform::HttpResponse& r) {
                         return r.status == 200 && r.body.find("\"uid\"") != std::string::npos;
                     }});
    cases.push_back({"not found", req("GET", base + "nothing-here"),
                     [](const platform::HttpResponse& r) { return r.status == 404 && !r.isError; }});
    platform::HttpRequest dl = req("GET", base + "sc.php");
    dl.downloadPath = temp + "/page.html";
    // The request is captured by copy, since this runs after main's locals are gone.
    cases.push_back({"a download", dl, [dl](const platform::HttpResponse& r) {
                         const auto kept = platform::readFile(dl.downloadPath);
                         return r.status == 200 && r.body.empty() && kept && !kept->empty();
                     }});
    platform::HttpRequest missing = req("GET", base + "nothing-here");
    missing.downloadPath = temp + "/missing.html";
    cases.push_back({"a failed download leaves no file", missing, [missing](const platform::HttpResponse& r) {
                         return r.status == 404 && !platform::readFile(missing.downloadPath);
                     }});
    cases.push_back({"no server", req("GET", "http://127.0.0.1:9/"),
                     [](const platform::HttpResponse& r) { return r.status < 0 && r.isError; }});
    cases.push_back({"not the web", req("GET", "file:///etc/passwd"),
                     [](const platform::HttpResponse& r) { return r.status < 0 && r.isError; }});
    cases.push_back({"a bad header",
                     [&] {
                         auto r = req("GET", base + "sc.php");
                         r.headers = {{"X-A", "1\r\nX-B: 2"}};
                         return r;
                     }(),
                     [](const platform::HttpResponse& r) { return r.status < 0; }});
    cases.push_back({"cancelled", req("GET", base + "sc.php"), nullptr, true});

    // All cases are added before this loop, because a later push_back could move them and leave cp
    // dangling.
    for (auto& c : cases) {
        Case* cp = &c;
        const auto id = transport.send(c.req, [cp](const platform::HttpResponse& r) {
            cp->answered = true;
            if (cp->cancelled) {
                report(*cp, false, "answered after a cancel");
                return;
            }
            report(*cp, cp->expect(r), "status " + std::to_string(r.status) + " " + r.errorMessage);
        });
        if (c.cancelled) {
            transport.cancel(id);
            // The cancelled case is last, so with 10 cases 9 must remain: even the refused ones
            // stay in flight until poll.
            report(c, transport.inFlight() == cases.size() - 1, "cancel leaves the others in flight");
        }
    }
    emscripten_set_main_loop(frame, 60, 0);
    return 0;
}
