// The share sheet's posts, handed on to the service itself: the browser's
// own share sheet (Web Share: the text, the link, and the picture where the
// browser can share files), else Twitter's share address in a new tab. A post
// the browser did not take (a refused tab, its sheet cancelled) ends as
// cancelled.
#include "platform/web/share.hpp"

#include <emscripten.h>

#include <functional>
#include <map>
#include <string>

#include "platform/files.hpp"
#include "platform/services/share_popup.hpp"

namespace platform::web {

namespace {

// The share sheet's post, handed on; kumori_share_done(id, handed) answers.
// clang-format off
EM_JS(void, kumori_share, (int id, const char* serviceC, const char* textC, const char* linkC, const char* tagsC,
                           const char* pictureC), {
    const service = UTF8ToString(serviceC), text = UTF8ToString(textC), link = UTF8ToString(linkC);
    const tags = UTF8ToString(tagsC), picture = UTF8ToString(pictureC);
    const done = function(handed) { Module._kumori_share_done(id, handed ? 1 : 0); };
    const intent = function() {
        const u = new URL("https://twitter.com/intent/tweet");
        u.searchParams.set("text", text);
        if (link) u.searchParams.set("url", link);
        if (tags) u.searchParams.set("hashtags", tags);
        const w = window.open(u.href, "_blank");
        if (w) { try { w.opener = null; } catch (e) {} }
        done(!!w);
    };
    if (!navigator.share) return intent();
    // The picture: a file of the documents, or one the page fetches.
    const file = function() {
        if (!picture || typeof File !== "function") return Promise.resolve(null);
        const served = Module.kc && Module.kc.servedUrl ? Module.kc.servedUrl(picture) : null;
        const bytes = served ? fetch(served).then(function(r) { return r.ok ? r.blob() : null; })
                             : Promise.resolve(new Blob([FS.readFile(picture)]));
        return bytes.then(function(b) {
            if (!b) return null;
            const png = picture.toLowerCase().endsWith(".png");
            return new File([b], PATH.basename(picture), {type : b.type || (png ? "image/png" : "image/jpeg")});
        }).catch(function() { return null; });
    };
    // A post naming Twitter goes to Twitter, unless its picture can go with it through the sheet.
    file().then(function(f) {
        const data = {text : text};
        if (link) data.url = link;
        if (f && navigator.canShare && navigator.canShare({files : [f]})) data.files = [f];
        if (service === "twitter" && !data.files) return intent();
        navigator.share(data).then(function() { done(true); }, function() { done(false); });
    });
});
// clang-format on

std::map<int, std::function<void(bool)>>& shares() {
    static auto* m = new std::map<int, std::function<void(bool)>>;
    return *m;
}

}  // namespace

void installShareHandOff() {
    services::SharePopup::get().setHandOff([](const services::ShareRequest& r, std::function<void(bool)> done) {
        static int next = 0;
        const int id = ++next;
        shares()[id] = std::move(done);
        std::string picture;
        if (!r.images.empty()) picture = Files::get().resolve(r.images[0].baseDir, r.images[0].filename);
        kumori_share(id, r.service.c_str(), r.message.c_str(), r.urls.empty() ? "" : r.urls[0].c_str(), r.tags.c_str(),
                     picture.c_str());
    });
}

}  // namespace platform::web

extern "C" EMSCRIPTEN_KEEPALIVE void kumori_share_done(int id, int handed) {
    auto& m = platform::web::shares();
    auto it = m.find(id);
    if (it == m.end()) return;
    auto done = std::move(it->second);
    m.erase(it);
    if (done) done(handed != 0);
}
