/*
 * Turns a JSON array of elements into a popup on the stage and keeps the list of popups that are
 * open. A fetched description goes to ResourceManeger, which reads each element into an entry,
 * starts the picture downloads and adds a frame listener. On each frame step displays at most one
 * entry, in the order of the array, and waits at an entry that is not yet resolved; once none is
 * left, reveal shows the group. Closing runs through removePopup, which stops the frames, removes
 * the group and settles the ads. Callbacks hold weak pointers, so one that fires late finds no
 * popup and does nothing.
 */
#include "Widget/remote_popup.hpp"

#include "Module/veil.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Service/playerInfo.hpp"
#include "Model/user_model.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/network/network.hpp"
#include "Plugin/ads/ads.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/net/url.hpp"
#include "platform/runtime.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"
#include "platform/widget.hpp"

namespace kumori {

using nlohmann::json;

namespace {

std::vector<PopupCall>& calls() {
    static std::vector<PopupCall> c;
    return c;
}

// ---- remote popup ----

constexpr double kPushedMs = 300, kRevealFadeMs = 100;

// `resolved` means the entry may be displayed, `displayed` that its turn has come. The two counted
// flags matter for pictures only: they record which of the downloads has arrived.
struct Entry {
    json element;
    std::string type;
    bool resolved = false, displayed = false;
    bool normalCounted = false, pushedCounted = false;
};

// `cursor` is the index of the next entry to display, so the entries before it have had their
// turn. `frame` is 0 while no frame listener is set.
struct RemotePopup {
    platform::GroupPtr group;
    std::vector<Entry> entries;
    size_t cursor = 0;
    platform::ListenerId frame = 0;
    json hiddenAds = json::object();  // slot -> options, taken down for the popup
    bool closed = false;
    bool fromGameServer = true;  // the description came from the game server
};
using RemotePopupPtr = std::shared_ptr<RemotePopup>;

// This list keeps a popup alive: the frame, download, tap and request callbacks hold weak pointers
// only, so a popup erased here goes once the running call lets go of it.
std::vector<RemotePopupPtr>& popups() {
    static std::vector<RemotePopupPtr> p;
    return p;
}

// Falls back both when the key is missing and when toNumber yields nothing for the value.
double num(const json& e, const char* key, double fallback) {
    auto it = e.find(key);
    if (it == e.end()) return fallback;
    return toNumber(*it).value_or(fallback);
}
// A value that is no string is given as its JSON text, so the number 12 reads as "12". An empty
// string counts as present and does not bring the fallback.
std::string text(const json& e, const char* key, const std::string& fallback = "") {
    auto it = e.find(key);
    if (it == e.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : it->dump();
}
// A null counts as absent, which lets readEntry put a default in its place.
bool has(const json& e, const char* key) {
    auto it = e.find(key);
    return it != e.end() && !it->is_null();
}

std::string temporaryFile(const std::string& url) {
    auto name = downloadCacheName(url);
    if (!name) return "";
    return (std::filesystem::path(platform::Files::get().directory(BaseDir::Temporary)) / *name).string();
}
// A url without a cache name is not cached. The error_code overload makes a failed look-up read as
// false instead of throwing.
bool cached(const std::string& url) {
    const std::string f = temporaryFile(url);
    std::error_code ec;
    return !f.empty() && std::filesystem::is_regular_file(f, ec);
}

// Setting the id back to 0 makes a second call harmless: reveal stops the frames, and removePopup
// calls this again later.
void stopStep(RemotePopup& p) {
    if (p.frame) platform::Runtime::get().removeEnterFrame(p.frame);
    p.frame = 0;
}

// The address tells popups that are alive at the same time apart. reveal and removePopup must get
// the same name, or the cover set by one is not the one the other lifts.
std::string coverName(const RemotePopup& p) {
    return "remotePopup:" + std::to_string(reinterpret_cast<std::uintptr_t>(&p));
}

void forget(const RemotePopupPtr& p) {
    auto& all = popups();
    all.erase(std::remove(all.begin(), all.end(), p), all.end());
}

// Removes the popup; the ads it took down come back only when asked.
void removePopup(const RemotePopupPtr& p, bool closeWeb, bool showAdsAgain) {
    // A list of actions may hold both closeAll and closeGroup; the second finds the popup closed
    // and changes nothing.
    if (p->closed) return;
    p->closed = true;
    stopStep(*p);
    if (p->group) p->group->removeSelf();
    if (closeWeb) platform::services::WebViews::get().closeAll();
    // The slots it took down stay down for the popups still open.
    if (!showAdsAgain)
        for (const auto& [slot, options] : p->hiddenAds.items()) ads().hidden.erase(slot);
    p->hiddenAds = json::object();
    // Worked out before forget: when closeRemotePopup calls, p refers to an element of the list
    // itself and no longer stands for this popup after the erase.
    const std::string cover = coverName(*p);
    forget(p);  // may be the last owner of p
    ads().uncover(cover);
}

void closeWebViews() { platform::services::WebViews::get().closeAll(); }

// Performs one action; some only yield a function for the caller to run.
std::function<void()> perform(const RemotePopupPtr& p, const std::string& action, const json& parameter) {
    if (action == "openScheme") {
        const std::string url = parameter.is_object() ? text(parameter, "url") : "";
        if (!url.empty()) platform::UrlOpener::get().openURL(url);
        return nullptr;
    }
    // closeAll and closeGroup differ in the web views only, which closeGroup leaves open. Both
    // pass false for the ads, unlike the plain "close" of a releaseAction, which asks for them
    // back.
    if (action == "closeAll") {
        removePopup(p, true, false);
        return nullptr;
    }
    if (action == "closeGroup") {
        removePopup(p, false, false);
        return nullptr;
    }
    // Handed back, not run: displayEntry calls the function at once, while release drops it.
    if (action == "closeWeb") return closeWebViews;
    if (action == "returnTrue") return [] { returnTrue(); };
    debugPrintLine({"remote popup: action not supported", action});
    return nullptr;
}

// A tap's releaseAction: "close", or a list of {action, parameter}.
void release(const std::weak_ptr<RemotePopup>& weak, const json& releaseAction) {
    auto p = weak.lock();
    if (!p) return;
    if (releaseAction.is_string() && releaseAction.get<std::string>() == "close") {
        closeRemotePopup(p->group);
        return;
    }
    if (!releaseAction.is_array()) return;
    // The local p keeps the popup alive through the whole list, so steps after a closing one still
    // run: closeGroup followed by openScheme removes the popup and then opens the url.
    for (const json& step : releaseAction) {
        if (!step.is_object()) continue;
        perform(p, text(step, "action"), step.value("parameter", json()));  // what it yields is dropped
    }
}

// Reads one element into its working entry, filling in the defaults.
Entry readEntry(const json& raw) {
    Entry entry;
    // Anything but an object becomes an empty one, because setting a default by key would throw on
    // a number or a string.
    entry.element = raw.is_object() ? raw : json::object();
    json& e = entry.element;
    entry.type = text(e, "type");
    const auto& g = globals();
    auto def = [&](const char* key, const json& value) {
        if (!has(e, key)) e[key] = value;
    };
    const std::string& t = entry.type;
    // Defaults of the shown elements; a web view covers the canvas.
    static const std::map<std::string, json> kDefaults = {
        {"image", {{"x", 0}, {"y", 0}}},
        {"text", {{"str", ""}, {"x", 0}, {"y", 0}, {"size", 24}, {"r", 0}, {"g", 0}, {"b", 0}}},
        {"rect",
         {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}, {"r", 255}, {"g", 255}, {"b", 255}, {"alpha", 255}}},
        {"web", {{"x", 0}, {"y", 0}}},
        {"url", {{"method", "POST"}, {"params", json::array()}}},
    };
    // Fills in just the keys that are missing or null: a text element with size null and x 40 gets
    // size 24 and y 0, and keeps its 40.
    if (auto d = kDefaults.find(t); d != kDefaults.end())
        for (const auto& [key, value] : d->second.items()) def(key.c_str(), value);
    // Added here and not in the table, which is built once and would hold on to the canvas size of
    // the first call.
    if (t == "web") {
        def("width", g.W);
        def("height", g.H);
    }
    if (t == "image") {
        // Resolved by its downloads (startDownloads).
    } else if (t == "avatar") {
        // An avatar element draws nothing. Reading it deletes the regular files directly in the
        // avatar directory, before the popup shows; subdirectories stay, and a file that cannot be
        // removed is passed over.
        const auto dir = std::filesystem::path(platform::Files::get().directory(BaseDir::Documents)) / "avatar";
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) {
            for (const auto& f : std::filesystem::directory_iterator(dir, ec))
                if (f.is_regular_file(ec)) std::filesystem::remove(f.path(), ec);
        }
        entry.resolved = true;
    } else if (t == "text" || t == "rect" || t == "web" || t == "url" || t == "action" || t == "ads" || t == "id") {
        // A new element type has to be named here as well as in displayEntry, since step does not
        // move past an entry that is unresolved.
        entry.resolved = true;
    }
    return entry;
}

void startDownloads(const RemotePopupPtr& p, size_t index) {
    const json& e = p->entries[index].element;
    std::weak_ptr<RemotePopup> weak = p;
    // Makes the callback for one picture. It looks the popup up again by weak pointer and index,
    // and counts the picture only if its file is really there, so a report without a file leaves
    // the entry waiting.
    auto count = [weak, index](bool pushed, const std::string& url) {
        return [weak, index, pushed, url] {
            auto p = weak.lock();
            if (!p || index >= p->entries.size() || !cached(url)) return;
            Entry& en = p->entries[index];
            (pushed ? en.pushedCounted : en.normalCounted) = true;
            // With both pictures named, the first to arrive leaves this false and the second makes
            // it true, in either order. Without a pushedImage the normal one is enough.
            en.resolved = en.normalCounted && (!has(en.element, "pushedImage") || en.pushedCounted);
        };
    };
    const std::string normal = text(e, "normalImage");
    const bool withPushed = has(e, "pushedImage");
    const std::string pushed = withPushed ? text(e, "pushedImage") : "";
    checkDownload(normal, count(false, normal), BaseDir::Temporary);
    if (withPushed) checkDownload(pushed, count(true, pushed), BaseDir::Temporary);
}

void sendUrl(const RemotePopupPtr& p, const json& e) {
    MultipartFormData form;
    if (const auto it = e.find("params"); it != e.end() && it->is_array()) {
        for (const json& kv : *it) {
            // A parameter without a key is skipped; one without a value is sent as an empty
            // string.
            if (!kv.is_object() || !has(kv, "key")) continue;
            form.addField(text(kv, "key"), kv.value("value", json("")));
        }
    }
    const std::string url = text(e, "url");
    // Only the game server gets the user's token and uid, and only when it
    // described the popup itself: another host's popup cannot act as the user.
    if (p->fromGameServer && platform::net::sameOrigin(url, globals().urlBase)) {
        if (auto token = UserInfo::token()) form.addField("token", *token);
        if (auto uid = UserInfo::id()) form.addField("uid", *uid);
    }
    PreparedRequest req;
    req.body = form.getBody();
    req.headers = form.getHeaders();
    // With endAction "close" the popup closes when the request reports back; the event's contents
    // are not read.
    const bool closeAfter = text(e, "endAction") == "close";
    std::weak_ptr<RemotePopup> weak = p;
    networkRequest2(
        url, text(e, "method", "POST"),
        [weak, closeAfter](const NetworkEvent&) {
            if (!closeAfter) return;
            if (auto p = weak.lock()) closeRemotePopup(p->group);
        },
        std::move(req));
}

void displayImage(const RemotePopupPtr& p, const json& e, double ox, double oy) {
    if (p->closed || !p->group || p->group->removed()) return;  // popup gone: the picture is dropped
    auto* group = p->group.get();
    auto button = platform::newGroup(group);
    button->name = text(e, "name");
    auto normalName = downloadCacheName(text(e, "normalImage"));
    auto normal = normalName ? platform::newImage(button.get(), *normalName, BaseDir::Temporary) : nullptr;
    // Without its normal picture the element leaves nothing on screen, and the entries after it
    // still get their turn.
    if (!normal) {
        button->removeSelf();
        return;
    }
    normal->anchorX = normal->anchorY = 0;
    // The group sits at the canvas centre, so with ox 320 an element at x 20 is placed at -300
    // inside it and appears at 20 on the canvas.
    normal->x = num(e, "x", 0) - ox;
    normal->y = num(e, "y", 0) - oy;
    std::shared_ptr<platform::ImageObject> pushed;
    if (has(e, "pushedImage")) {
        if (auto name = downloadCacheName(text(e, "pushedImage")))
            pushed = platform::newImage(button.get(), *name, BaseDir::Temporary);
        // The pushed picture may be missing; the button then works without a pressed look.
        if (pushed) {
            pushed->anchorX = pushed->anchorY = 0;
            pushed->x = normal->x;
            pushed->y = normal->y;
            pushed->isVisible = false;
        }
    }
    std::weak_ptr<platform::ImageObject> weakPushed = pushed;
    // The pressed look ends by the timer after kPushedMs, not when the finger lifts. Both closures
    // hold the picture weakly, so a timer that outlasts the popup has nothing to hide.
    normal->addTouch([weakPushed](const platform::TouchEvent& t) {
        if (t.phase != platform::TouchPhase::Began) return false;
        auto shown = weakPushed.lock();
        if (!shown) return false;
        shown->isVisible = true;
        platform::Timers::get().performWithDelay(kPushedMs, [weakPushed](const platform::TimerEvent&) {
            if (auto s = weakPushed.lock()) s->isVisible = false;
        });
        return false;
    });
    const json releaseAction = e.value("releaseAction", json());
    std::weak_ptr<RemotePopup> weak = p;
    normal->addTap([weak, releaseAction](const platform::TapEvent&) {
        release(weak, releaseAction);
        return true;
    });
}

// Types without a branch here, such as avatar, ads and id, use up their frame and draw nothing.
void displayEntry(const RemotePopupPtr& p, Entry& entry) {
    const json& e = entry.element;
    const auto& g = globals();
    // Children sit relative to the canvas centre, which the popup scales about.
    const double ox = g.W / 2, oy = g.H / 2;
    auto* group = p->group.get();
    const std::string& t = entry.type;
    if (t == "image") {
        displayImage(p, e, ox, oy);
    } else if (t == "text") {
        platform::TextOptions o;
        o.text = text(e, "str");
        const std::string family = text(e, "family");
        std::string lower = family;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The family chooses between two fonts only: "Sans-Bold" gives bold, a name without "bold"
        // in it gives regular.
        o.font = lower.find("bold") != std::string::npos ? "bold" : "regular";
        o.fontSize = num(e, "size", 24);
        auto label = platform::newText(group, o);
        label->anchorX = label->anchorY = 0;
        label->x = num(e, "x", 0) - ox;
        label->y = num(e, "y", 0) - oy;
        label->fill = {num(e, "r", 0), num(e, "g", 0), num(e, "b", 0), 255};
        label->name = text(e, "name");
    } else if (t == "rect") {
        if (p->closed || group->removed()) return;
        const json releaseAction = e.value("releaseAction", json());
        std::function<void()> onTap;
        if (!releaseAction.is_null()) {
            std::weak_ptr<RemotePopup> weak = p;
            onTap = [weak, releaseAction] { release(weak, releaseAction); };
        }
        auto rect =
            filterRect(num(e, "x", 0) - ox, num(e, "y", 0) - oy, num(e, "width", 100), num(e, "height", 100), group,
                       std::vector<double>{num(e, "r", 255), num(e, "g", 255), num(e, "b", 255), num(e, "alpha", 255)},
                       std::move(onTap));
        rect->name = text(e, "name");
    } else if (t == "web") {
        const double x = num(e, "x", 0), y = num(e, "y", 0);
        const double w = num(e, "width", g.W), h = num(e, "height", g.H);
        // open takes the centre, so x 0 with width 640 passes 320. The view is not put in the
        // group, hence canvas coordinates without the ox and oy shift, and removing the group does
        // not close it.
        auto view = platform::services::WebViews::get().open(x + w / 2, y + h / 2, w, h);
        view->tag = text(e, "name");
        view->request(text(e, "url"));
    } else if (t == "action") {
        // The arguments are under "params" here, but under "parameter" in the steps of a
        // releaseAction.
        if (auto fn = perform(p, text(e, "action"), e.value("params", json()))) fn();
    } else if (t == "url") {
        sendUrl(p, e);
    }
}

void reveal(const RemotePopupPtr& p) {
    // Comes first, as a listener left running would reveal the popup again on the next frame.
    stopStep(*p);
    auto& group = p->group;
    group->isVisible = true;
    // Copied before cover is called, so it lists the slots showing up to this moment. The
    // interstitial is left out, so removePopup never touches its entry among the hidden slots.
    p->hiddenAds = ads().showing_ads;
    p->hiddenAds.erase("interstitial");
    ads().cover(coverName(*p), group);
    platform::TweenParams fade;
    fade.time = kRevealFadeMs;
    fade.alpha = 1;
    platform::Transitions::get().to(group, fade);
    platform::popIn(group, kPopInMs, nullptr, kPopInScale);
}

void step(const std::weak_ptr<RemotePopup>& weak) {
    auto p = weak.lock();
    if (!p || p->closed) return;
    if (p->cursor < p->entries.size()) {
        Entry& entry = p->entries[p->cursor];
        if (!entry.resolved || entry.displayed) return;
        // The entry is marked and the cursor moved on before displaying, because an action element
        // may close the popup in that call. Three entries that are all resolved take three frames,
        // and the fourth reveals.
        entry.displayed = true;
        ++p->cursor;
        displayEntry(p, entry);  // may close the popup
        return;
    }
    reveal(p);
}

}  // namespace

// ---- remote popup ----

void showRemotePopup(const std::string& url) {
    calls().push_back({"showRemotePopup", url});
    debugPrintLine({"showRemotePopup", url});
    MultipartFormData form;
    form.addField("width", globals().W);
    form.addField("height", globals().H);
    form.addField("platform", platform::systemInfo().platformName);
    PreparedRequest req;
    req.body = form.getBody();
    req.headers = form.getHeaders();
    // Judged from the url asked for and kept for the answer, since the description itself does not
    // tell where it came from.
    const bool fromGameServer = platform::net::sameOrigin(url, globals().urlBase);
    networkRequest2(
        url, "POST", [fromGameServer](const NetworkEvent& e) { ResourceManeger(e.response, fromGameServer); },
        std::move(req));
}

platform::GroupPtr ResourceManeger(const std::string& description, bool fromGameServer) {
    auto group = std::make_shared<platform::Group>();
    group->alpha = 0;
    group->name = "remote_popup";
    auto parsed = platform::parseJson(description);
    // Text that does not parse, is no array or is an empty array gives a group that is not listed,
    // so closeRemotePopup does nothing with it.
    if (!parsed || !parsed->is_array() || parsed->empty()) return group;

    auto p = std::make_shared<RemotePopup>();
    p->group = group;
    p->fromGameServer = fromGameServer;
    const auto& g = globals();
    group->x = g.W / 2;
    group->y = g.H / 2;
    platform::Stage::get().root()->insert(group);
    std::weak_ptr<RemotePopup> weak = p;
    p->entries.reserve(parsed->size());
    for (size_t i = 0; i < parsed->size(); ++i) p->entries.push_back(readEntry((*parsed)[i]));
    popups().push_back(p);
    // A second loop, run once all entries exist and the popup is listed, so even a download that
    // reports at once finds its entry.
    for (size_t i = 0; i < p->entries.size(); ++i)
        if (p->entries[i].type == "image") startDownloads(p, i);

    group->isVisible = false;
    p->frame = platform::Runtime::get().addEnterFrame([weak](const platform::FrameEvent&) { step(weak); });
    return group;
}

void closeRemotePopup(const platform::GroupPtr& popup) {
    for (const auto& p : popups()) {
        if (p->group == popup) {
            removePopup(p, true, true);
            // Must leave the loop here, since removePopup has just erased from the list being
            // walked.
            return;
        }
    }
}

// Includes popups still waiting for pictures, whose groups are not visible yet.
std::vector<platform::GroupPtr> remotePopups() {
    std::vector<platform::GroupPtr> out;
    for (const auto& p : popups()) out.push_back(p->group);
    return out;
}

// ---- ads ----

void showRemoteAds(const std::string& slot) {
    // Recorded before the check for an empty slot, so popupCalls lists such calls too.
    calls().push_back({"showRemoteAds", slot});
    debugPrintLine({"showRemoteAds", slot});
    // A server answer naming no slot names nothing to show.
    if (slot.empty()) return;
    ads().show(slot);
}

const std::vector<PopupCall>& popupCalls() { return calls(); }

void resetPopup() {
    calls().clear();
    resetVeil();
    // Works on a copy and ends each popup directly, not through removePopup, so no ad cover is
    // lifted and no web view closed here.
    auto all = popups();
    for (const auto& p : all) {
        p->closed = true;
        stopStep(*p);
        if (p->group) p->group->removeSelf();
    }
    popups().clear();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kPopupEntered =
    platform::Modules::get().add(platform::Modules::Layer::Widget, "Widget.remote_popup", resetPopup);

}  // namespace kumori
