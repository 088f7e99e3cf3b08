/*
 * Shows the house ads, each a web page over the app's own graphics: a modal interstitial and a
 * small native panel. show and remove check the kind and branch to an open or close pair, and each
 * pair keeps a view, a group and a shown flag that must change together. "showed" goes out once
 * everything is built. "closed" goes out when the page is gone, although the interstitial's frame
 * is then still fading, so listeners that need a clear screen must wait kFadeMs.
 */
#include "Plugin/ads/tavikAds.hpp"

#include <memory>

#include "Module/assert.hpp"
#include "Module/btn.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/modules.hpp"
#include "platform/system.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

using platform::services::WebRequest;
using platform::services::WebView;
using platform::services::WebViews;

std::unique_ptr<TavikAds>& instance() { return keptSlot<TavikAds>(); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Overwrites only the numeric members given. The frame belongs to the adapter, so a size passed to
// one show also holds for the next one without options.
void applyOptions(TavikAds::Frame& f, const nlohmann::json& options) {
    if (!options.is_object()) return;
    auto take = [&options](const char* key, double& into) {
        auto it = options.find(key);
        if (it != options.end() && it->is_number()) into = it->get<double>();
    };
    take("x", f.x);
    take("y", f.y);
    take("width", f.width);
    take("height", f.height);
}

void closeView(platform::services::WebViewPtr& v) {
    if (v) v->close();
    v.reset();
}

// A group may already have been removed from the display elsewhere, so it is removed only if still
// there; the pointer is dropped either way.
void destroyGroup(platform::GroupPtr& g) {
    if (g && !g->removed()) g->removeSelf();
    g.reset();
}

platform::services::WebViewPtr openPage(const TavikAds::Frame& f, const std::string& address) {
    auto view = WebViews::get().open(f.x, f.y, f.width, f.height);
    view->setBackground(platform::systemInfo().simulator);
    // Without an address the view still opens, but nothing is loaded into it.
    if (!address.empty()) view->request(address);
    return view;
}

}  // namespace

// The interstitial's page sits 80 below the middle: on a 640 by 960 screen it is placed at 320,
// 560.
TavikAds::TavikAds()
    : interstitialFrame{globals().W / 2, globals().H / 2 + 80, 600, 500}, nativeFrame{100, 190, 180, 120} {}

TavikAds::~TavikAds() {
    closeView(popupView_);
    closeView(nativeView_);
    destroyGroup(popup_);
    destroyGroup(native_);
}

void TavikAds::init(const nlohmann::json& table) { addresses = table.is_object() ? table : nlohmann::json::object(); }

std::string TavikAds::address(const std::string& kind) const {
    auto it = addresses.find(kind);
    return it != addresses.end() && it->is_string() ? it->get<std::string>() : "";
}

void TavikAds::send(const char* phase, const char* kind) {
    dispatchEvent({{"type", "tavikAds"}, {"phase", phase}, {"name", kind}});
}

// An empty kind fails the check, while an unknown one is only refused with -1 and lastError.
int TavikAds::checkKind(const std::string& kind) {
    check(!kind.empty(), "ads_typeを指定して下さい");
    if (kind == "interstitial" || kind == "native_ads") return 0;
    lastError = "ads_typeが対応していません";
    debugPrintLine({"tavikAds:", lastError, kind});
    return -1;
}

int TavikAds::show(const std::string& kind, const nlohmann::json& options) {
    if (checkKind(kind) != 0) return -1;
    if (kind == "interstitial")
        openInterstitial(options);
    else
        openNative(options);
    return 0;
}

int TavikAds::remove(const std::string& kind) {
    if (checkKind(kind) != 0) return -1;
    if (kind == "interstitial")
        closeInterstitial();
    else
        removeNative();
    return 0;
}

void TavikAds::openInterstitial(const nlohmann::json& options) {
    // A second show while the popup is up does nothing and sends no event, though show still
    // returns 0.
    if (is_shown_interstitial) return;
    is_shown_interstitial = true;
    applyOptions(interstitialFrame, options);
    // An earlier popup may still be fading out; it is dropped now so that two frames never
    // overlap.
    closeView(popupView_);
    destroyGroup(popup_);

    const double W = globals().W, H = globals().H;
    popup_ = platform::newGroup(nullptr);
    popup_->name = "tavikInterstitial";

    auto backdrop = platform::newRect(popup_.get(), W / 2, H / 2, W, H);
    backdrop->fill = platform::Color{0, 0, 0, 255};
    backdrop->alpha = 0;
    // The backdrop starts at alpha 0 and must catch input even then. Its handlers return true so
    // that taps and touches stop here and do not reach the screen below.
    backdrop->isHitTestable = true;
    backdrop->addTap([](const platform::TapEvent&) { return true; });
    backdrop->addTouch([](const platform::TouchEvent&) { return true; });

    // Centred on the screen so that it grows from the middle.
    auto content = platform::newGroup(popup_.get());
    content->x = W / 2;
    content->y = H / 2;
    auto picture = display::newImageAt(content.get(), globals().ImgDir + "ads/popup.jpg", 0, 0);
    // Without the picture the button is placed from the middle of the screen instead.
    const double pictureTop = H / 2 - (picture ? picture->height / 2 : 0);
    btn::PushImageOptions close;
    close.image = globals().ImgDir + "ads/close.png";
    // Positions in content count from the screen's centre, so half the screen is subtracted. With
    // W 640, H 960 and a picture 600 high, pictureTop is 180 and the button lies at 240, -380,
    // which is 560, 100 on the screen.
    close.x = W - 80 - W / 2;
    close.y = pictureTop - 80 - H / 2;
    close.group = content.get();
    close.action = [this] { closeInterstitial(); };
    if (auto b = btn::newPushImage(close)) b->name = "close";

    popupView_ = openPage(interstitialFrame, address("interstitial"));
    popupView_->tag = "interstitial";
    popupView_->setListener([this](WebView&, const WebRequest& r) {
        if (r.type != "link") return true;
        // Links with "html#" are the page's own signals: "top.html#close" closes the popup and
        // other anchors are let through. Any other link opens outside the app and ends the ad.
        if (!contains(r.url, "html#")) {
            platform::UrlOpener::get().openURL(r.url);
            closeInterstitial();
            return false;
        }
        if (contains(r.url, "close")) {
            closeInterstitial();
            return false;
        }
        return true;
    });

    platform::popIn(content, kFadeMs, nullptr, 0.1);
    // The backdrop darkens to about 78 percent over the same time as the frame pops in.
    platform::TweenParams fade;
    fade.time = kFadeMs;
    fade.alpha = 200.0 / 255.0;
    platform::Transitions::get().to(backdrop, fade);
    send("showed", "interstitial");
}

void TavikAds::closeInterstitial() {
    // Several paths lead here: the button, a link and remove. The flag lets the first one through,
    // so "closed" is sent once for each opening.
    if (!is_shown_interstitial) return;
    is_shown_interstitial = false;
    // The page goes at once; the frame fades out.
    closeView(popupView_);
    if (popup_) {
        platform::TweenParams out;
        out.time = kFadeMs;
        out.easing = "inBack";
        out.alpha = 0;
        // Held weakly so that the tween's callback does not keep the group alive. Comparing with
        // popup_ protects a popup opened during the fade, which must not be destroyed by the old
        // one's end.
        std::weak_ptr<platform::Group> fading = popup_;
        out.onComplete = [this, fading](platform::DisplayObject*) {
            auto g = fading.lock();
            if (g && g == popup_) destroyGroup(popup_);
        };
        platform::Transitions::get().to(popup_, out);
    }
    send("closed", "interstitial");
}

void TavikAds::openNative(const nlohmann::json& options) {
    if (is_shown_native_ads) return;
    is_shown_native_ads = true;
    applyOptions(nativeFrame, options);
    closeView(nativeView_);
    destroyGroup(native_);

    native_ = platform::newGroup(nullptr);
    native_->name = "tavikNative";
    // The picture's centre is 25 above the page's: with the default frame, 165 against 190.
    display::newImageAt(native_.get(), globals().ImgDir + "ads/ads.png", nativeFrame.x, nativeFrame.y - 25);
    nativeView_ = openPage(nativeFrame, address("native_ads"));
    nativeView_->tag = "native_ads";
    nativeView_->setListener([this](WebView&, const WebRequest& r) {
        if (r.type != "link") return true;
        // Unlike the interstitial, the panel stays up after an outside link is opened; only a
        // "html#" link containing "close" removes it.
        if (!contains(r.url, "html#")) {
            platform::UrlOpener::get().openURL(r.url);
            return false;
        }
        if (contains(r.url, "close")) {
            removeNative();
            return false;
        }
        return true;
    });
    send("showed", "native_ads");
}

// Needs no shown test, since both helpers accept null. The panel goes without a fade.
void TavikAds::removeNative() {
    closeView(nativeView_);
    destroyGroup(native_);
    is_shown_native_ads = false;
    send("closed", "native_ads");
}

TavikAds& tavikAds() {
    auto& t = instance();
    if (!t) t = std::make_unique<TavikAds>();
    return *t;
}

// Dropping the instance runs the destructor, which closes both pages and removes both groups
// without sending "closed".
void resetTavikAds() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kTavikAdsEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Plugin.tavikAds", resetTavikAds);

}  // namespace kumori
