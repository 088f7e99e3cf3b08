/*
 * Executes text commands against the running app and answers each in JSON. A line is split into a
 * word and arguments, the word is looked up in a static table, and the row's handler acts on the
 * stage, clock, alerts and other singletons while adding keys to the answer. Handlers report
 * problems by throwing, and the driver turns that into a failed answer, so a bad command doesn't
 * end the run. Waiting for requests exists in a blocking form and a stepped form, which share the
 * same check. State reports also draw on a registry of callbacks that other code fills.
 */
#include "platform/driver/driver.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <istream>
#include <locale>
#include <sstream>
#include <map>
#include <optional>
#include <ostream>

#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/media/alert_view.hpp"
#include "platform/media/capture.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"
#include "platform/services/ad_networks.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"
#include "platform/text_input.hpp"

namespace platform::driver {

using nlohmann::json;

namespace {

// Held in a function-local static, so the map exists by the time the first caller registers,
// whatever the order in which other globals are initialised.
std::map<std::string, std::function<json()>>& providers() {
    static std::map<std::string, std::function<json()>> p;
    return p;
}

// Longer waits are almost surely a typo, and would run for a very long time.
constexpr int64_t kMaxWaitMs = 24 * 3600 * 1000;
constexpr int64_t kMaxWaitNetSeconds = 600;

// Not derived from std::exception, so it needs its own catch. execute passes this message on as
// written, while other exceptions get the command word in front.
struct CommandError {
    std::string message;
};

[[noreturn]] void fail(const std::string& m) { throw CommandError{m}; }

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Runs of blanks produce no empty words, so handlers may read the first character of an argument
// without a check.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A plain decimal number in the C locale, the whole word ("+1" and " 1" are not).
double number(const std::string& s, const char* what) {
    double v = 0;
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    in >> std::noskipws >> v;
    // peek must find the end, so "12.5" passes while "12px" stops at the p and fails. Negative
    // values pass; callers check ranges themselves.
    if (s.empty() || s[0] == '+' || in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(v))
        fail(std::string("bad ") + what + ": " + s);
    return v;
}

int64_t integer(const std::string& s, const char* what) {
    int64_t v = 0;
    const char* b = s.data();
    // from_chars doesn't accept a leading plus, so it is stepped over: "+60" gives 60. A lone "+"
    // leaves nothing to read and is rejected below.
    if (!s.empty() && s[0] == '+') ++b;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (b == s.data() + s.size() || ec != std::errc() || p != s.data() + s.size())
        fail(std::string("bad ") + what + ": " + s);
    return v;
}

void expectArgs(const std::vector<std::string>& a, size_t lo, size_t hi, const char* form) {
    // Both limits are inclusive, and the form is shown to the user as the usage text.
    if (a.size() < lo || a.size() > hi) fail(std::string("usage: ") + form);
}

json boundsJson(const Bounds& b) { return {{"xMin", b.xMin}, {"yMin", b.yMin}, {"xMax", b.xMax}, {"yMax", b.yMax}}; }

json alertJson() {
    const Alert* a = Alerts::get().current();
    // Becomes a JSON null, so the key is still present in the answer when no alert is open.
    if (!a) return nullptr;
    return {{"title", a->title}, {"message", a->message}, {"buttons", a->buttons}};
}

const DisplayObject* findPath(const std::string& path) {
    std::vector<std::string> steps;
    size_t pos = 0;
    // Empty steps are dropped, so "root//0/" means the same as "root/0". The last step has no
    // slash after it; its end is set to the string's length, which then pushes pos past the end
    // and stops the loop.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        if (slash > pos) steps.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    if (steps.empty()) return nullptr;
    const DisplayObject* cur = nullptr;
    if (steps[0] == "root")
        cur = Stage::get().root().get();
    else if (steps[0] == "overlay")
        cur = Stage::get().overlayRoot().get();
    else
        return nullptr;
    for (size_t i = 1; i < steps.size() && cur; ++i) {
        // Only groups have children, so a path that goes on below any other type finds nothing.
        // The check also makes the cast below valid.
        if (cur->type != NodeType::Group) return nullptr;
        const auto& kids = static_cast<const Group*>(cur)->children();
        const DisplayObject* next = nullptr;
        // Names win over indices: a child named "0" is found before the child at position 0. With
        // duplicate names the first in child order is taken.
        for (const auto& k : kids)
            if (k && k->name == steps[i]) {
                next = k.get();
                break;
            }
        if (!next) {
            size_t idx = 0;
            // The whole step must be digits and lie within the list. With three children "2"
            // works, while "3", "2a" and "-1" leave next null and end the search.
            auto [p, ec] = std::from_chars(steps[i].data(), steps[i].data() + steps[i].size(), idx);
            if (ec == std::errc() && p == steps[i].data() + steps[i].size() && idx < kids.size())
                next = kids[idx].get();
        }
        cur = next;
    }
    return cur;
}

// The line's command, the rest of it, and the rest's words.
struct Command {
    std::string cmd, rest;
    std::vector<std::string> args;
};

std::optional<Command> parse(const std::string& rawLine) {
    const std::string line = trim(rawLine);
    // No value means there is nothing to run, which execute turns into a null answer.
    if (line.empty() || line[0] == '#') return std::nullopt;
    const size_t sp = line.find_first_of(" \t");
    // "tap 10 20" gives the word "tap", the rest "10 20" and the arguments "10" and "20". The rest
    // keeps its inner spacing, which commands taking free text or a file name depend on.
    Command c{line.substr(0, sp), sp == std::string::npos ? "" : trim(line.substr(sp)), {}};
    c.args = words(c.rest);
    return c;
}

// Used by both the blocking and the stepped wait, so they accept the same arguments and report the
// same errors.
double waitNetSeconds(const std::vector<std::string>& a) {
    expectArgs(a, 0, 1, "wait-net [S]");
    const double s = a.empty() ? 10 : number(a[0], "seconds");
    if (s < 0 || s > kMaxWaitNetSeconds) fail("wait-net needs 0 to " + std::to_string(kMaxWaitNetSeconds) + " seconds");
    return s;
}

// One look at the requests: true when none is in flight any more; fails once
// the deadline passed.
bool netSettled(int blockMs, double seconds, std::chrono::steady_clock::time_point deadline) {
    HttpTransport& t = Http::get().transport();
    // Transfers are driven before the count is read and the deadline comes last. Even "wait-net 0"
    // gets one look, and requests that finish in that look count as success although the time is
    // up.
    t.wait(blockMs);
    if (t.inFlight() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline)
        fail("requests still in flight after " + std::to_string(seconds) + " s: " + std::to_string(t.inFlight()));
    return false;
}

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    // The steady clock isn't moved by wall-clock changes or by the driver's virtual clock. The
    // cast turns fractional seconds into the clock's own ticks.
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void waitNet(double seconds) {
    const auto deadline = deadlineAfter(seconds);
    // The body is empty because netSettled does the waiting, up to 10 ms a round. The loop ends
    // with true or with the error thrown at the deadline.
    while (!netSettled(10, seconds, deadline)) {
    }
}

// One command of the driver: its word, its arguments, one line of help, what it does.
struct Call {
    // All members refer to objects owned by the caller, so a Call must not outlive the handler's
    // run. The answer already contains "ok": true, and setting quit changes the driver's own flag.
    const std::string& cmd;
    const std::string& rest;  // the line after the word, as typed
    const std::vector<std::string>& a;
    json& out;
    Stage& stage;
    bool& quit;
};
using Handler = std::function<void(Call&)>;
// A command without arguments has an empty args string, not a null one, because usageOf looks at
// its first character.
struct CommandRow {
    const char* name;
    const char* args;
    const char* help;
    Handler run;
};

std::string usageOf(const CommandRow& r) { return *r.args ? std::string(r.name) + " " + r.args : std::string(r.name); }

const std::vector<CommandRow>& commands() {
    // A quoted JSON string when the text has spaces at its ends or escapes; else the rest of the line.
    static const auto kTextArgument = [](Call& c, const char* usage) {
        if (c.rest.empty()) fail(std::string("usage: ") + usage);
        if (c.rest.front() != '"') return c.rest;
        // With exceptions turned off, malformed JSON yields a discarded value that isn't a string,
        // so one test catches both broken quoting and other JSON types. Text that doesn't start
        // with a quote is taken literally.
        auto j = json::parse(c.rest, nullptr, false);
        if (!j.is_string()) fail(c.cmd + ": bad quoted text: " + c.rest);
        return j.get<std::string>();
    };
    static const Handler kTapByTextOrName = [](Call& c) {
        // Two table rows share this handler, so the command word decides which lookup is used.
        const bool byName = c.cmd == "tap-name";
        const std::string text = kTextArgument(c, byName ? "tap-name NAME" : "tap-text TEXT");
        const DisplayObject* o = byName ? c.stage.findNamed(text) : c.stage.findText(text);
        if (!o) fail((byName ? "no object shown named " : "no text shown: ") + text);
        // An object spanning x 20 to 120 and y 40 to 80 is tapped at 70, 60. The point is computed
        // before any touch is sent, since listeners may move or remove the object.
        const Bounds b = o->contentBounds();
        const double x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
        // A finger press is played as a touch down, a touch up and then the tap, all at one point.
        // The plain tap and tap-link commands use the same sequence.
        c.stage.touch(TouchPhase::Began, x, y);
        c.stage.touch(TouchPhase::Ended, x, y);
        c.stage.tap(x, y);
        c.out["x"] = x;
        c.out["y"] = y;
    };
    static const Handler kLifecycle = [](Call& c) {
        expectArgs(c.a, 0, 0, c.cmd.c_str());
        // Any word other than suspend or resume counts as exit, so a new row using this handler
        // needs its own case here.
        const LifecycleType t = c.cmd == "suspend"  ? LifecycleType::Suspend
                                : c.cmd == "resume" ? LifecycleType::Resume
                                                    : LifecycleType::Exit;
        // The browser view is closed first, so listeners to the resume event run after it is gone.
        if (t == LifecycleType::Resume) services::WebViews::get().closeBrowser();
        Lifecycle::get().notify({t, ""});
    };
    // Built once, on the first call. Handlers are stored here but not run, so one may call
    // commands() itself later.
    static const std::vector<CommandRow> table = {
        {"wait", "MS", "advance the virtual clock by MS milliseconds, frame by frame",
         [](Call& c) {
             expectArgs(c.a, 1, 1, "wait MS");
             const double ms = number(c.a[0], "milliseconds");
             // The upper limit is 86400000 ms and is itself allowed.
             if (ms < 0 || ms > kMaxWaitMs) fail("wait needs 0 to " + std::to_string(kMaxWaitMs) + " ms (a day)");
             if (!Clock::get().isVirtual()) fail("wait needs the virtual clock (--headless)");
             Runtime::get().advance(ms);
             // Read after the advance, so the answer gives the time reached.
             c.out["time"] = Clock::get().monotonicMs();
         }},
        {"wait-net", "[S]", "wait in real time, up to S seconds (10), until no request is in flight",
         [](Call& c) { waitNet(waitNetSeconds(c.a)); }},
        {"clock", "+S | EPOCH", "jump the wall clock forward by S seconds, or set it",
         [](Call& c) {
             expectArgs(c.a, 1, 1, "clock +S | clock EPOCH");
             const std::string range = " (the wall clock stays within " + std::to_string(Clock::kWallMin) + " to " +
                                       std::to_string(Clock::kWallMax) + ", the years 1 to 9999)";
             // The leading plus chooses the meaning: "+3600" moves the clock an hour ahead, while
             // "3600" sets it to that epoch second. Both calls return false when the result would
             // leave the permitted range.
             if (c.a[0][0] == '+') {
                 if (!Clock::get().jumpWall(integer(c.a[0], "seconds")))
                     fail("clock: a jump of " + c.a[0] + " seconds leaves the clock's range" + range);
             } else if (!Clock::get().setWall(integer(c.a[0], "epoch"))) {
                 fail("clock: epoch " + c.a[0] + " is out of range" + range);
             }
             c.out["wallClock"] = Clock::get().wallSeconds();
         }},
        {"tap", "X Y", "a tap at content coordinates",
         [](Call& c) {
             expectArgs(c.a, 2, 2, "tap X Y");
             const double x = number(c.a[0], "x"), y = number(c.a[1], "y");
             c.stage.touch(TouchPhase::Began, x, y);
             c.stage.touch(TouchPhase::Ended, x, y);
             c.stage.tap(x, y);
         }},
        {"touch", "PHASE X Y", "one touch phase: began, moved, ended or cancelled",
         [](Call& c) {
             expectArgs(c.a, 3, 3, "touch PHASE X Y");
             // Left unset because each branch either assigns it or calls fail, which never
             // returns.
             TouchPhase p;
             if (c.a[0] == "began")
                 p = TouchPhase::Began;
             else if (c.a[0] == "moved")
                 p = TouchPhase::Moved;
             else if (c.a[0] == "ended")
                 p = TouchPhase::Ended;
             else if (c.a[0] == "cancelled")
                 p = TouchPhase::Cancelled;
             else
                 fail("unknown touch phase: " + c.a[0] + " (began, moved, ended, cancelled)");
             c.stage.touch(p, number(c.a[1], "x"), number(c.a[2], "y"));
         }},
        {"tap-text", "TEXT", "a tap at the centre of the top-most text shown that reads TEXT", kTapByTextOrName},
        {"tap-name", "NAME", "a tap at the centre of the top-most object shown named NAME, where it is now",
         kTapByTextOrName},
        {"tap-link", "TEXT", "a tap on the link reading TEXT in the top-most web view",
         [](Call& c) {
             const std::string text = kTextArgument(c, "tap-link TEXT");
             // The top-most view first, as a finger would find it.
             const auto& views = services::WebViews::get().openViews();
             // Holds a copy of the link, so it doesn't depend on the list the loop walks through.
             // It also ends the outer loop, since the break leaves only the inner one.
             std::optional<json> hit;
             for (auto it = views.rbegin(); it != views.rend() && !hit; ++it)
                 for (const auto& l : (*it)->visibleLinks())
                     if (l.value("text", "") == text) {
                         hit = l;
                         break;
                     }
             if (!hit) fail("no link shown: " + text);
             // Position and address come from the copy, so the address can still be reported after
             // the tap has changed the views.
             const double x = (*hit)["x"], y = (*hit)["y"];
             c.stage.touch(TouchPhase::Began, x, y);
             c.stage.touch(TouchPhase::Ended, x, y);
             c.stage.tap(x, y);
             c.out["x"] = x;
             c.out["y"] = y;
             c.out["url"] = (*hit)["url"];
         }},
        {"alert", "", "the open native alert: title, message, buttons",
         [](Call& c) {
             expectArgs(c.a, 0, 0, "alert");
             c.out["alert"] = alertJson();
         }},
        {"alert-press", "N", "press button N (1-based) of the open alert",
         [](Call& c) {
             expectArgs(c.a, 1, 1, "alert-press N");
             const int64_t n = integer(c.a[0], "button number");
             // This test must come first, because the next one reads the buttons of the current
             // alert. With two buttons, 1 and 2 are accepted.
             if (!Alerts::get().current()) fail("no alert is open");
             if (n < 1 || n > static_cast<int64_t>(Alerts::get().current()->buttons.size()))
                 fail("the alert has no button " + c.a[0]);
             if (!Alerts::get().press(static_cast<int>(n))) fail("the alert did not take button " + c.a[0]);
         }},
        {"type", "TEXT", "type TEXT into the focused text field (a quoted JSON string keeps spaces at its ends)",
         [](Call& c) {
             const std::string text = kTextArgument(c, "type TEXT");
             TextInput& in = TextInput::get();
             if (!in.type(text)) fail("type: no text field has the focus (tap one first)");
             // This is the length of the whole field after typing, not of TEXT alone. The lookup
             // relies on type having succeeded, which means a field had the focus.
             c.out["length"] = TextInput::length(in.field(in.focused())->value);
         }},
        {"key", "NAME", "a key on the focused text field: backspace or return",
         [](Call& c) {
             expectArgs(c.a, 1, 1, "key NAME");
             TextInput& in = TextInput::get();
             bool done = false;
             // An unknown key fails before the focus is considered, so the two mistakes give
             // different messages.
             if (c.a[0] == "backspace")
                 done = in.erase();
             else if (c.a[0] == "return")
                 done = in.submit();
             else
                 fail("unknown key: " + c.a[0] + " (backspace, return)");
             if (!done) fail("key: no text field has the focus (tap one first)");
         }},
        {"suspend", "", "the app is suspended", kLifecycle},
        {"resume", "", "the app is resumed", kLifecycle},
        {"exit", "", "the app is about to exit", kLifecycle},
        {"open-url", "URL", "the app is opened through URL",
         [](Call& c) {
             expectArgs(c.a, 1, 1, "open-url URL");
             Lifecycle::get().notify({LifecycleType::OpenUrl, c.a[0]});
         }},
        {"ad-event", "NETWORK EVENT KIND",
         "the ad network's side: \"admob loaded banner\", \"chartboost reward rewardedVideo\"",
         [](Call& c) {
             expectArgs(c.a, 3, 3, "ad-event NETWORK EVENT KIND");
             // An empty string means the event was played; anything else is the error text.
             const std::string problem = services::playAdNetworkEvent(c.a[0], c.a[1], c.a[2]);
             if (!problem.empty()) fail(problem);
         }},
        {"browse", "[URL]", "open the last address opened with the system (or URL) in the browser view",
         [](Call& c) {
             expectArgs(c.a, 0, 1, "browse [URL]");
             const auto& opened = UrlOpener::get().opened();
             // Must precede the call to back(), which is undefined on an empty list. An address
             // given as an argument works without any earlier one.
             if (c.a.empty() && opened.empty()) fail("browse: no address was opened with the system yet");
             const std::string url = c.a.empty() ? opened.back() : c.a[0];
             c.out["id"] = services::WebViews::get().openBrowser(url)->id();
             c.out["url"] = url;
         }},
        {"dump", "[PATH]", "the display tree as JSON, or the one object at PATH (\"root/0/title\")",
         [](Call& c) {
             expectArgs(c.a, 0, 1, "dump [PATH]");
             if (c.a.empty()) {
                 c.out["root"] = dumpJson(*c.stage.root());
                 c.out["overlay"] = dumpJson(*c.stage.overlayRoot());
             } else {
                 const DisplayObject* o = findPath(c.a[0]);
                 // An unknown root, a missing step and an index out of range all end up here with
                 // the same message.
                 if (!o) fail("no object at " + c.a[0]);
                 c.out["path"] = c.a[0];
                 c.out["node"] = dumpJson(*o);
             }
         }},
        {"state", "", "the scene, the overlay, the records and what the services did, as JSON",
         [](Call& c) {
             expectArgs(c.a, 0, 0, "state");
             json s = stateJson();
             // Merged key by key so that the "ok" already in the answer is kept unless a provider
             // uses that same key.
             for (auto& [k, v] : s.items()) c.out[k] = v;
         }},
        {"screenshot", "FILE", "the current frame as PNG",
         [](Call& c) {
             // Takes the rest of the line rather than the words, so "screenshot my shot.png"
             // writes to one file with a space in its name.
             if (c.rest.empty()) fail("usage: screenshot FILE");
             if (!media::screenshotPng(c.rest)) fail("cannot write the screenshot to " + c.rest);
             c.out["path"] = c.rest;
         }},
        {"quit", "", "end the run",
         [](Call& c) {
             expectArgs(c.a, 0, 0, "quit");
             // Only raises the flag. The answer to quit is still written, and run stops before
             // reading another line.
             c.quit = true;
         }},
        {"help", "", "this list: every command with its arguments",
         [](Call& c) {
             expectArgs(c.a, 0, 0, "help");
             json list = json::array();
             // The table is read again through commands() at run time, when its initialisation has
             // long finished.
             for (const CommandRow& r : commands()) list.push_back(usageOf(r) + "  " + r.help);
             c.out["commands"] = std::move(list);
         }},
    };
    return table;
}

const CommandRow* findCommand(const std::string& word) {
    // The match is exact and case-sensitive, and the first row wins if a name occurs twice.
    for (const CommandRow& r : commands())
        if (word == r.name) return &r;
    return nullptr;
}

}  // namespace

// Assigning through the key replaces an earlier provider instead of keeping both.
void addStateProvider(const std::string& key, std::function<json()> fn) { providers()[key] = std::move(fn); }

void removeStateProvider(const std::string& key) { providers().erase(key); }

// The built-in keys are written first and the providers' afterwards, so a provider registered
// under a name such as "scene" replaces the built-in value.
json stateJson() {
    Scenes& sc = Scenes::get();
    json s = {{"scene", sc.current()},
              {"overlay", sc.overlay().empty() ? json(nullptr) : json(sc.overlay())},
              {"previousScene", sc.previous()},
              {"alert", alertJson()},
              {"openAlerts", Alerts::get().openCount()},
              {"openedUrls", UrlOpener::get().opened()},
              {"time", Clock::get().monotonicMs()},
              {"wallClock", Clock::get().wallSeconds()}};
    // Text fields on screen; a secret one's value stays out, only its length shows.
    json fields = json::array();
    const TextInput& in = TextInput::get();
    for (TextFieldId id : in.fields()) {
        const TextFieldSettings* f = in.field(id);
        json one = {{"id", id},
                    {"focused", in.focused() == id},
                    {"secret", f->secret},
                    {"length", TextInput::length(f->value)},
                    {"bounds", boundsJson(f->area)}};
        if (!f->secret) one["value"] = f->value;
        fields.push_back(std::move(one));
    }
    s["textFields"] = std::move(fields);
    // Copy: a provider may add or remove providers.
    auto list = providers();
    for (auto& [key, fn] : list) {
        // A provider that throws a standard exception costs only its own section, which then holds
        // the error text. An empty function gives null.
        try {
            s[key] = fn ? fn() : json(nullptr);
        } catch (const std::exception& e) {
            s[key] = {{"error", e.what()}};
        }
    }
    return s;
}

// Walks the tree depth first, calling itself for each child. The type tag is checked before each
// cast, so text, path and children appear only for the matching types.
json dumpJson(const DisplayObject& o) {
    json j = {{"type", nodeTypeName(o.type)}};
    if (!o.name.empty()) j["name"] = o.name;
    if (o.type == NodeType::Text) j["text"] = static_cast<const TextObject&>(o).text();
    if (o.type == NodeType::Image) j["path"] = static_cast<const ImageObject&>(o).path;
    j["bounds"] = boundsJson(o.contentBounds());
    j["alpha"] = o.alpha;
    j["visible"] = o.isVisible;
    j["hitTestable"] = o.isHitTestable;
    if (o.type == NodeType::Group) {
        // A group without children still gets an empty array, which tells it apart from types that
        // cannot have any.
        json kids = json::array();
        for (const auto& c : static_cast<const Group&>(o).children())
            if (c) kids.push_back(dumpJson(*c));
        j["children"] = std::move(kids);
    }
    return j;
}

json Driver::execute(const std::string& rawLine) {
    // Owns the strings that the references below and the Call point into, so it has to live until
    // the handler returns.
    const std::optional<Command> c = parse(rawLine);
    if (!c) return nullptr;
    const std::string& cmd = c->cmd;
    const std::string& rest = c->rest;
    const std::vector<std::string>& a = c->args;
    json out = {{"ok", true}};
    try {
        // Brings the alert's view in line before the handler looks at the stage. The second call
        // after the handler lets an alert it opened or closed show up at once.
        media::syncAlertView();
        Stage& stage = Stage::get();
        const CommandRow* row = findCommand(cmd);
        if (!row) fail("unknown command: " + cmd + " (help lists the commands)");
        Call call{cmd, rest, a, out, stage, quit_};
        row->run(call);
        media::syncAlertView();
    } catch (const CommandError& e) {
        // A fresh object is returned, so keys the handler had already added are dropped. Effects
        // it had on the app are not undone.
        return {{"ok", false}, {"error", e.message}};
    } catch (const std::exception& e) {
        return {{"ok", false}, {"error", std::string(cmd) + ": " + e.what()}};
    }
    return out;
}

bool Driver::beginNetWait(const std::string& line, json& answer) {
    const std::optional<Command> c = parse(line);
    // Returning false leaves a running wait untouched, and the caller can pass the line to execute
    // instead.
    if (!c || c->cmd != "wait-net") return false;
    answer = nullptr;
    // A new wait-net replaces one still running. If its arguments are bad, the old wait is gone
    // too and the error is put in the answer.
    netWait_.reset();
    try {
        media::syncAlertView();
        const double seconds = waitNetSeconds(c->args);
        netWait_ = NetWait{seconds, deadlineAfter(seconds)};
    } catch (const CommandError& e) {
        answer = {{"ok", false}, {"error", e.message}};
    }
    return true;
}

json Driver::stepNetWait() {
    if (!netWait_) return {{"ok", false}, {"error", "no wait-net is running"}};
    try {
        // Blocking for 0 ms keeps the host's loop going. Null here means "still waiting", whereas
        // from execute it means a skipped line.
        if (!netSettled(0, netWait_->seconds, netWait_->deadline)) return nullptr;
    } catch (const CommandError& e) {
        // Every finished wait is cleared, whether it succeeded or timed out, so a further step
        // reports that none is running.
        netWait_.reset();
        return {{"ok", false}, {"error", e.message}};
    }
    netWait_.reset();
    media::syncAlertView();
    return {{"ok", true}};
}

int Driver::run(std::istream& in, std::ostream& out) {
    bool failed = false;
    std::string line;
    // The flag is tested before reading, so lines after quit stay in the stream.
    while (!quit_ && std::getline(in, line)) {
        json r = execute(line);
        if (r.is_null()) continue;
        // One failure marks the whole run, but the commands after it are still executed.
        if (!r.value("ok", false)) failed = true;
        // Invalid UTF-8 is written as the replacement character, since the default would throw.
        // Flushing each line lets a program on the other end of a pipe read the answer before it
        // sends the next command.
        out << r.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    }
    return failed ? 1 : 0;
}

}  // namespace platform::driver
