/*
 * Draws a sharing dialog on the native layer and records how it ended. show() keeps the request in
 * open_ and draw() builds the panel from it; a button tap or a direct call reaches press(), which
 * takes the dialog down. The request then goes straight to complete(), or first through the
 * hand-off function, whose answer decides the final action. complete() adds a Post to the history
 * and then tells the request's listener.
 */
#include "platform/services/share_popup.hpp"

#include <algorithm>

#include "platform/content.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/services/native_layer.hpp"

namespace platform::services {

namespace {

constexpr double kPanelWidth = 560;

// The vertical anchor is the top edge, so callers can stack texts by adding the height of the last
// one to y. A wrap of 0 is the default for single labels.
std::shared_ptr<TextObject> addText(Group* g, const std::string& s, double x, double y, double size,
                                    const std::string& font = "regular", double wrap = 0) {
    TextOptions t;
    t.text = s;
    t.x = x;
    t.y = y;
    t.fontSize = size;
    t.font = font;
    t.width = wrap;
    auto text = newText(g, t);
    text->anchorY = 0;
    text->fill = Color{60, 60, 70, 255};
    return text;
}

// The sheet's heading: the service's own name, or a plain Japanese one.
std::string sheetTitle(const std::string& service) {
    if (service == "twitter") return "Twitter";
    if (service == "line") return "LINE";
    if (service == "facebook") return "Facebook";
    return "シェア";
}

}  // namespace

SharePopup& SharePopup::get() {
    static SharePopup* p =
        keepModule(new SharePopup, Modules::Layer::Services,
                   "platform.share_popup");  // outlives exit: destructors of others may still call in
    return *p;
}

bool SharePopup::show(ShareRequest request) {
    if (!canShow(request.service)) return false;
    if (open_) press("cancelled");
    open_ = std::make_unique<Open>();
    open_->request = std::move(request);
    draw(*open_);
    return true;
}

void SharePopup::draw(Open& o) {
    const ShareRequest& r = o.request;
    const double W = Content::get().W();
    const double H = Content::get().H();
    const double cx = W / 2;

    o.group = newGroup(nativeLayer().get());
    o.group->name = "sharePopup";
    Group* g = o.group.get();

    auto backdrop = newRect(g, cx, H / 2, W, H);
    backdrop->fill = Color{0, 0, 0, 150};
    backdrop->isHitTestable = true;
    // These handlers do nothing but report the event as handled, so a tap beside the panel does
    // not close the dialog.
    backdrop->addTap([](const TapEvent&) { return true; });
    backdrop->addTouch([](const TouchEvent&) { return true; });

    // Laid out top to bottom; the panel is sized to what it holds.
    auto panel = newRoundedRect(g, cx, H / 2, kPanelWidth, 100, 16);
    panel->fill = Color{250, 250, 252, 255};
    const double left = cx - kPanelWidth / 2 + 30;
    const double wrap = kPanelWidth - 60;
    double y = 0;
    // Items are placed from y = 0 and collected here, because the offset that centres them is
    // known only once the whole column has been measured.
    std::vector<ObjectPtr> items;

    auto title = addText(g, sheetTitle(r.service), cx, y, 30, "bold");
    items.push_back(title);
    y += title->height + 20;

    auto message = addText(g, r.message, left, y, 24, "regular", wrap);
    message->anchorX = 0;
    items.push_back(message);
    y += message->height + 16;

    for (const auto& img : r.images) {
        std::string abs = Files::get().resolve(img.baseDir, img.filename);
        auto size = readImageHeaderSize(abs);
        // An image whose size cannot be read is replaced by its file name as text, so the user
        // still sees that something was attached.
        if (!size || size->first <= 0 || size->second <= 0) {
            auto missing = addText(g, img.filename, left, y, 18, "regular", wrap);
            missing->anchorX = 0;
            items.push_back(missing);
            y += missing->height + 12;
            continue;
        }
        // Shrinks to fit a 240 by 240 box, keeping the proportions, and does not enlarge: 480x320
        // gives min(1, 0.5, 0.75) = 0.5, so 240x160, while 100x50 keeps its size.
        double s = std::min({1.0, 240.0 / size->first, 240.0 / size->second});
        auto pic = newImageRect(g, img.filename, size->first * s, size->second * s, img.baseDir);
        if (!pic) continue;
        pic->x = cx;
        pic->anchorY = 0;
        pic->y = y;
        items.push_back(pic);
        y += pic->height + 12;
    }

    for (const auto& url : r.urls) {
        auto link = addText(g, url, left, y, 20, "regular", wrap);
        link->anchorX = 0;
        link->fill = Color{40, 100, 200, 255};
        items.push_back(link);
        y += link->height + 12;
    }
    y += 20;

    struct Button {
        const char* label;
        const char* action;
        double x;
        Color color;
    };
    const Button buttons[] = {
        {kCancelLabel, "cancelled", cx - 130, Color{200, 200, 205, 255}},
        {kPostLabel, "sent", cx + 130, Color{90, 160, 230, 255}},
    };
    for (const Button& b : buttons) {
        auto face = newRoundedRect(g, b.x, 0, 220, 70, 12);
        face->fill = b.color;
        face->anchorY = 0;
        face->y = y;
        auto text = addText(g, b.label, b.x, y + 18, 26, "bold");
        std::string action = b.action;
        // The face and its label share one handler, so pressing either has the same effect. The
        // action is captured as a string of its own, independent of the local button table.
        auto onTap = [this, action](const TapEvent&) {
            press(action);
            return true;
        };
        face->addTap(onTap);
        text->addTap(onTap);
        items.push_back(face);
        items.push_back(text);
    }
    y += 70;

    // Centre the column vertically on the screen.
    const double top = H / 2 - (y + 60) / 2;
    for (auto& item : items) item->y += top + 30;
    panel->height = y + 60;
}

// Ownership leaves open_ before anything else runs. A second press then finds no dialog and
// returns false, and a listener can call show() without meeting the old one.
bool SharePopup::press(const std::string& action) {
    if (!open_ || (action != "sent" && action != "cancelled")) return false;
    std::unique_ptr<Open> o = std::move(open_);
    if (o->group) o->group->removeSelf();
    if (action == "sent" && handOff_) {
        // The hand-off may answer after this function has returned, so the request moves into
        // shared storage that the callback keeps alive. Until that answer comes, no post is
        // recorded and the listener hears nothing.
        auto request = std::make_shared<const ShareRequest>(std::move(o->request));
        handOff_(*request, [this, request](bool handed) { complete(*request, handed ? "sent" : "cancelled"); });
        return true;
    }
    complete(o->request, action);
    return true;
}

// The post is stored before the listener runs, so a listener that reads posts() already finds it.
// The caller keeps r alive outside open_, which lets the listener replace the open dialog while r
// is still in use.
void SharePopup::complete(const ShareRequest& r, const std::string& action) {
    Post p;
    p.service = r.service;
    p.message = r.message;
    p.action = action;
    p.urls = r.urls;
    for (const auto& img : r.images) p.images.push_back(img.filename);
    posts_.push_back(std::move(p));

    SharePopupEvent e;
    e.action = action;
    // The listener may open the next dialog.
    if (r.listener) r.listener(e);
}

nlohmann::json SharePopup::state() const {
    nlohmann::json posts = nlohmann::json::array();
    for (const Post& p : posts_) {
        posts.push_back({{"service", p.service},
                         {"message", p.message},
                         {"action", p.action},
                         {"urls", p.urls},
                         {"images", p.images}});
    }
    // Stays null when no dialog is open, which tells that case apart from a dialog with empty
    // fields.
    nlohmann::json open = nullptr;
    if (open_) {
        const ShareRequest& r = open_->request;
        nlohmann::json images = nlohmann::json::array();
        for (const auto& img : r.images) images.push_back(img.filename);
        open = {{"service", r.service}, {"message", r.message}, {"urls", r.urls}, {"images", images}};
    }
    return {{"open", open}, {"posts", posts}};
}

void SharePopup::reset() {
    // The dialog is dropped without complete(), so its listener is not called and no post is
    // added.
    if (open_ && open_->group) open_->group->removeSelf();
    open_.reset();
    posts_.clear();
    handOff_ = nullptr;
}

}  // namespace platform::services
