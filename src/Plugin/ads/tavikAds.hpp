#pragma once
// Plugin.ads.tavikAds: house ads. "interstitial" is a framed popup over a
// backdrop, "native_ads" a small framed ad; both show a page of the start
// reply in a web view. Events: {type "tavikAds", phase "showed"/"closed",
// name the kind}.
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/services/web_view.hpp"

namespace kumori {

class TavikAds : public EventEmitter {
public:
    static constexpr double kFadeMs = 230;

    struct Frame {
        double x, y, width, height;  // centre and size
    };
    nlohmann::json addresses = nlohmann::json::object();  // kind -> page address
    Frame interstitialFrame, nativeFrame;
    bool is_shown_interstitial = false;
    bool is_shown_native_ads = false;
    std::string lastError;

    TavikAds();
    ~TavikAds() override;
    TavikAds(const TavikAds&) = delete;
    TavikAds& operator=(const TavikAds&) = delete;

    void init(const nlohmann::json& addresses);
    // An empty kind fails "ads_typeを指定して下さい"; a kind other than
    // "interstitial" and "native_ads" is refused (-1, "ads_typeが対応していません").
    int show(const std::string& kind, const nlohmann::json& options = nullptr);
    int remove(const std::string& kind);

    platform::GroupPtr interstitialGroup() const { return popup_; }
    platform::GroupPtr nativeGroup() const { return native_; }
    platform::services::WebViewPtr interstitialView() const { return popupView_; }
    platform::services::WebViewPtr nativeView() const { return nativeView_; }

private:
    platform::GroupPtr popup_, native_;
    platform::services::WebViewPtr popupView_, nativeView_;
    int checkKind(const std::string& kind);
    std::string address(const std::string& kind) const;
    void openInterstitial(const nlohmann::json& options);
    void closeInterstitial();
    void openNative(const nlohmann::json& options);
    void removeNative();
    void send(const char* phase, const char* kind);
};

TavikAds& tavikAds();
void resetTavikAds();

}  // namespace kumori
