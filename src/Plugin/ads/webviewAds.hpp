#pragma once
// Plugin.ads.webviewAds: ad slots filled with the pages the start reply names
// ("nend", "applipromotion"), each in an embedded web view, and the rewarded
// video, watched in the system browser and confirmed when the browser opens
// the app again through a URL carrying solt, hash and session.
//
// Events: {name "webviewAds", response/phase "prepared" or "fail", ads_type},
// {name "webviewAds", phase "showed", ads_type}, {type "webviewAds", name
// "reward" or "failed"}.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"
#include "platform/runtime.hpp"
#include "platform/services/web_view.hpp"

namespace kumori {

class WebviewAds : public EventEmitter {
public:
    static constexpr const char* kSessionFile = "session_id.txt";
    static constexpr int kSessionLength = 7;

    struct Slot {
        std::string address;
        bool visible = false;
        platform::services::WebViewPtr view;
        nlohmann::json options;  // latest options shown with (null before any)
    };
    std::map<std::string, Slot> slots;
    bool wallOpen = false;
    // Host of the applipromotion wall pages; empty: no page counts as one.
    std::string wallHost;
    std::string lastError;

    WebviewAds();
    ~WebviewAds() override;
    WebviewAds(const WebviewAds&) = delete;
    WebviewAds& operator=(const WebviewAds&) = delete;

    // slot -> page address; replaces every earlier address.
    void init(const nlohmann::json& addresses);
    void prepare(const std::string& slot);
    // An empty slot fails "ERROR : ads_typeを指定して下さい". A slot without
    // defaults and without the whole geometry shows nothing and sets
    // lastError "ERROR : 座標、サイズが指定されていません".
    void show(const std::string& slot, const nlohmann::json& options = nullptr);
    void remove(const std::string& slot);

    // The app was opened through a URL: confirms a rewarded video. A URL
    // carrying none of solt, hash and session is not for us.
    void onOpenUrl(const std::string& url);

    // The link handler of a slot's web view: whether the view follows r.
    bool onRequest(const std::string& slot, platform::services::WebView& view, const platform::services::WebRequest& r);

private:
    platform::ListenerId urlListener_ = 0;
    void startVideo(const Slot& s);
    bool onWallHost(const std::string& url) const;
    void dropView(const std::string& slot);
};

WebviewAds& webviewAds();
void resetWebviewAds();

// The value of a query key of a URL: the run of letters and digits after
// "key=" where the key starts the query or follows '&'; nullopt when absent.
std::optional<std::string> urlParameter(const std::string& url, const std::string& key);

}  // namespace kumori
