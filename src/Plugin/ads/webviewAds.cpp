/*
 * Keeps a table of ad slots, each with a page address and at most one open web view, and decides
 * which pages those views may follow. init fills in the addresses, show opens a view with
 * onRequest as its listener, and a tapped link goes out to the system browser and back into show
 * for a new ad. The rewarded video has no view: startVideo saves a random id and opens the
 * browser, and onOpenUrl checks the returned hash against that id.
 */
#include "Plugin/ads/webviewAds.hpp"

#include <cctype>
#include <memory>
#include <optional>

#include "Module/assert.hpp"
#include "Module/events.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

using platform::services::WebRequest;
using platform::services::WebView;
using platform::services::WebViews;

std::unique_ptr<WebviewAds>& instance() { return keptSlot<WebviewAds>(); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::optional<double> numberOption(const nlohmann::json& options, const char* key) {
    if (!options.is_object()) return std::nullopt;
    auto it = options.find(key);
    if (it == options.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

struct Geometry {
    std::optional<double> x, y, width, height;
    bool complete() const { return x && y && width && height; }
};

// Positions here are the left and top edges, not the centre: with H at 960 the footer starts at y
// 860 and show centres it at 910. A slot not listed gets four empty values, so its caller must
// supply the whole geometry.
Geometry defaults(const std::string& slot) {
    const double W = globals().W, H = globals().H;
    if (slot == "icon") return {0.0, H / 2 + 10, W, 120.0};
    if (slot == "header") return {0.0, 0.0, W, 100.0};
    if (slot == "footer") return {0.0, H - 100, W, 100.0};
    if (slot == "wall" || slot == "interstitial") return {0.0, 0.0, W, H};
    return {};
}

bool isPhone() {
    const std::string& p = platform::systemInfo().platformName;
    return p == "iPhone OS" || p == "Android";
}

// A text one character short, or with a line end after the id, fails. The bytes are read as
// unsigned because islower and isdigit are undefined for negative values.
bool isSessionId(const std::string& id) {
    if (id.size() != static_cast<size_t>(WebviewAds::kSessionLength)) return false;
    for (unsigned char c : id) {
        if (!std::islower(c) && !std::isdigit(c)) return false;
    }
    return true;
}

// Same time wherever the texts differ.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::optional<std::string> urlParameter(const std::string& url, const std::string& key) {
    const size_t q = url.find('?');
    if (q == std::string::npos) return std::nullopt;
    const std::string needle = key + "=";
    size_t at = q + 1;
    while (at <= url.size()) {
        // npos is the largest size_t, so min gives the nearer of the two marks, or npos when
        // neither follows. For "a?solt=x1&hash=9f#t" the pairs are "solt=x1" and "hash=9f".
        const size_t end = std::min(url.find('&', at), url.find('#', at));
        const std::string pair = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (pair.compare(0, needle.size(), needle) == 0) {
            std::string value;
            for (size_t i = needle.size(); i < pair.size() && std::isalnum(static_cast<unsigned char>(pair[i])); ++i)
                value += pair[i];
            // A key with nothing usable after it gives an empty text, not nullopt; "k=ab-c" gives
            // "ab".
            return value;
        }
        if (end == std::string::npos || url[end] == '#') break;
        at = end + 1;
    }
    return std::nullopt;
}

WebviewAds::WebviewAds() {
    urlListener_ = platform::Lifecycle::get().addListener([this](const platform::LifecycleEvent& e) {
        if (e.type == platform::LifecycleType::OpenUrl) onOpenUrl(e.url);
    });
}

WebviewAds::~WebviewAds() {
    platform::Lifecycle::get().removeListener(urlListener_);
    for (auto& [slot, s] : slots) {
        if (s.view) s.view->close();
    }
}

void WebviewAds::init(const nlohmann::json& addresses) {
    // Only the addresses go: open views, stored options and visible flags of known slots stay.
    // Anything but an object therefore leaves no slot with an address.
    for (auto& [slot, s] : slots) s.address.clear();
    if (!addresses.is_object()) return;
    for (const auto& [slot, address] : addresses.items()) {
        if (address.is_string()) slots[slot].address = address.get<std::string>();
    }
}

void WebviewAds::prepare(const std::string& slot) {
    const bool has = slots.count(slot) && !slots[slot].address.empty();
    const char* result = has ? "prepared" : "fail";
    dispatchEvent({{"name", event::webviewAds}, {"response", result}, {"phase", result}, {"ads_type", slot}});
}

bool WebviewAds::onWallHost(const std::string& url) const { return !wallHost.empty() && urlHost(url) == wallHost; }

void WebviewAds::dropView(const std::string& slot) {
    auto it = slots.find(slot);
    if (it == slots.end() || !it->second.view) return;
    // The slot is emptied before close runs, so it holds no view even when close throws, and the
    // local pointer keeps the view until close is done.
    auto view = std::move(it->second.view);
    it->second.view.reset();
    try {
        view->close();
    } catch (const std::exception& e) {
        debugPrintLine({"webviewAds: removing", slot, e.what()});
    }
}

void WebviewAds::show(const std::string& slot, const nlohmann::json& options) {
    check(!slot.empty(), "ERROR : ads_typeを指定して下さい");
    Slot& s = slots[slot];
    Geometry g = defaults(slot);
    if (auto v = numberOption(options, "x")) g.x = v;
    if (auto v = numberOption(options, "y")) g.y = v;
    if (auto v = numberOption(options, "width")) g.width = v;
    if (auto v = numberOption(options, "height")) g.height = v;
    // Null keeps the options of an earlier show for the reload after a tap; the geometry above
    // still comes from this call's options and the defaults alone.
    if (!options.is_null()) s.options = options;
    // Set before the checks below, so true means the slot was asked for, not that a view is open.
    s.visible = true;
    if (s.address.empty()) return;
    if (slot == "rewardedVideo") {
        startVideo(s);
        return;
    }
    if (!g.complete()) {
        lastError = "ERROR : 座標、サイズが指定されていません";
        debugPrintLine({"webviewAds:", lastError, slot});
        return;
    }
    // The wall gate: a wall page opens only while the wall is open. Other
    // pages of that host (the game server's own banners) show as any.
    if (onWallHost(s.address) && contains(s.address, "wall") && !wallOpen) return;
    // One view per slot: a second show replaces the first.
    dropView(slot);
    auto view = WebViews::get().open(*g.x + *g.width / 2, *g.y + *g.height / 2, *g.width, *g.height);
    view->tag = slot;
    view->setBackground(platform::systemInfo().simulator);
    view->request(s.address);
    view->setListener([this, slot](WebView& v, const WebRequest& r) { return onRequest(slot, v, r); });
    s.view = view;
    dispatchEvent({{"name", event::webviewAds}, {"phase", "showed"}, {"ads_type", slot}});
}

void WebviewAds::remove(const std::string& slot) {
    check(!slot.empty(), "ERROR : ads_typeを指定して下さい");
    auto it = slots.find(slot);
    if (it == slots.end()) return;
    dropView(slot);
    it->second.visible = false;
}

// Checked in order: failed loads, wall host pages, tapped links; whatever is left loads in the
// view. Only the wall branch and the last line return true.
bool WebviewAds::onRequest(const std::string& slot, WebView& view, const WebRequest& r) {
    const bool wallPage = onWallHost(r.url);
    auto refuseWall = [this] {
        for (const char* s : {"wall", "interstitial"}) dropView(s);
        wallOpen = false;
        return false;
    };
    if (r.errorCode != 0) {
        wallOpen = false;
        return wallPage ? refuseWall() : false;
    }
    if (wallPage) {
        const bool ios = platform::systemInfo().platformName == "iPhone OS";
        if (contains(r.url, "wall") && (ios || r.type == "link")) {
            if (wallOpen) return refuseWall();
            wallOpen = true;
            return true;
        }
        if (contains(r.url, "open")) {
            platform::UrlOpener::get().openURL(r.url);
            return refuseWall();
        }
        // Neither: an ordinary page of that host, under the rules below.
    }
    // A link such as "list.html#top" moves within a page and stays in the view; other links leave
    // for the browser.
    if (r.type == "link" && !contains(r.url, "html#")) {
        platform::UrlOpener::get().openURL(r.url);
        wallOpen = false;
        auto it = slots.find(slot);
        // A view that no longer belongs to the slot was replaced or removed meanwhile; it is
        // closed without opening a new ad.
        if (it != slots.end() && it->second.view.get() == &view) {
            // A fresh ad takes the place of the one tapped.
            dropView(slot);
            // dropView empties the entry without erasing it, so the iterator still holds. The
            // stored options carry any geometry the caller gave.
            show(slot, it->second.options);
        } else {
            view.close();
        }
        return false;
    }
    return true;
}

void WebviewAds::startVideo(const Slot& s) {
    if (!isPhone()) return;
    const std::string id = string_random(kSessionLength, "%l%d");
    // Written before the browser opens, since onOpenUrl reads the id back from the file, even in a
    // later run of the app.
    writeText(kSessionFile, id);
    // "v.php" becomes "v.php?session=..." and "v.php?u=1" becomes "v.php?u=1&session=...".
    const char joiner = s.address.find('?') == std::string::npos ? '?' : '&';
    platform::UrlOpener::get().openURL(s.address + joiner + "session=" + id);
}

void WebviewAds::onOpenUrl(const std::string& url) {
    const auto solt = urlParameter(url, "solt");
    const auto hash = urlParameter(url, "hash");
    const auto session = urlParameter(url, "session");
    // One of the three is enough to make the URL ours: with the others missing it ends in the
    // failed event below.
    if (!solt && !hash && !session) return;
    const std::optional<std::string> saved = readText(kSessionFile);
    // Every part is needed; a saved id is used once (the file goes with the reward).
    const bool ok = solt && hash && session && !solt->empty() && saved && isSessionId(*saved) &&
                    sameText(platform::sha256Hex(*saved + *solt), *hash);
    if (ok) {
        // Deleted before the event goes out, so a listener that leads back here finds no id. A
        // failed answer leaves the file in place.
        deleteDocument(kSessionFile);
        dispatchEvent({{"type", "webviewAds"}, {"name", event::reward}});
    } else {
        dispatchEvent({{"type", "webviewAds"}, {"name", event::failed}});
    }
}

WebviewAds& webviewAds() {
    auto& w = instance();
    if (!w) w = std::make_unique<WebviewAds>();
    return *w;
}

void resetWebviewAds() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kWebviewAdsEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Plugin.webviewAds", resetWebviewAds);

}  // namespace kumori
