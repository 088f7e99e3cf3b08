// Opening URLs: the app opened through a URL (the rewarded video's return
// with solt, hash and session), a page in an ad's web view asking for one,
// and the system asked to open one.
#include "Plugin/ads/webviewAds.hpp"
#include "harness.hpp"
#include "platform/services/web_view.hpp"
#include "platform/system.hpp"

using namespace kumori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::freshGame();
    const std::string url = fuzz::text(data, size);
    auto& w = webviewAds();
    w.init({{"footer", "http://127.0.0.1:9/side/velmora/ads.php?slot=footer"},
            {"wall", "http://127.0.0.1:9/side/velmora/store.php"}});
    w.wallHost = "127.0.0.1";
    fuzz::writeDocument(WebviewAds::kSessionFile, "abc1234");

    platform::Lifecycle::get().notify({platform::LifecycleType::OpenUrl, url});
    w.show("footer", {{"x", 0}, {"y", 946}, {"width", 640}, {"height", 100}});
    for (const char* type : {"link", "other"}) {
        auto views = platform::services::WebViews::get().openViews();
        platform::services::WebRequest request;
        request.url = url;
        request.type = type;
        if (!views.empty()) views.front()->simulate(request);
    }
    platform::UrlOpener::get().openURL(url);
    fuzz::advance(20);
    return 0;
}
