/*
 * Draws a picture from a local file or a web address. The shorter forms all end in the one taking
 * ImageOptions, which hands web addresses to remoteImage and draws anything else at once. A web
 * picture already in the temporary directory is drawn directly; otherwise the caller gets an empty
 * group, and the finished download draws into it if it is still on stage. onComplete always goes
 * through a timer and runs only after a picture was drawn.
 */
#include "Module/display.hpp"

#include <filesystem>
#include <memory>

#include "Module/library.hpp"
#include "platform/files.hpp"
#include "platform/timer.hpp"

namespace kumori::display {

namespace {

constexpr const char* kLocal = "local://";

std::shared_ptr<platform::ImageObject> drawPicture(platform::Group* parent, const std::string& path,
                                                   platform::BaseDir dir, double x, double y) {
    auto picture = platform::newImage(parent, path, dir);
    if (!picture) return nullptr;
    picture->anchorX = 0;
    picture->anchorY = 0;
    picture->x = x;
    picture->y = y;
    return picture;
}

// The delay lets newImage return first, so the caller already holds the picture when the callback
// runs.
void completeLater(const std::function<void()>& onComplete) {
    if (!onComplete) return;
    platform::Timers::get().performWithDelay(1, [onComplete](const platform::TimerEvent&) { onComplete(); });
}

// Still part of what is drawn: every parent up to the stage is in place.
bool onStage(const platform::DisplayObject* obj) {
    auto& stage = platform::Stage::get();
    for (const platform::DisplayObject* o = obj; o; o = o->parent()) {
        if (o->removed()) return false;
        if (o == stage.root().get() || o == stage.overlayRoot().get()) return true;
    }
    // The chain ended without meeting either root: the object is detached, or null.
    return false;
}

bool cached(const std::string& file) {
    // With ec a failed lookup reads as not cached instead of throwing.
    std::error_code ec;
    auto path = platform::Files::get().resolve(platform::BaseDir::Temporary, file);
    return std::filesystem::is_regular_file(path, ec);
}

platform::ObjectPtr remoteImage(const ImageOptions& o) {
    const auto name = downloadCacheName(o.image);
    // Such an address is never requested: the group stays empty and onComplete does not run.
    if (!name) {
        auto placeholder = platform::newGroup(o.group);
        placeholder->x = o.x;
        placeholder->y = o.y;
        return placeholder;
    }
    const std::string& file = *name;
    if (cached(file)) {
        auto picture = drawPicture(o.group, file, platform::BaseDir::Temporary, o.x, o.y);
        if (picture) completeLater(o.onComplete);
        return picture;
    }
    auto placeholder = platform::newGroup(o.group);
    placeholder->x = o.x;
    placeholder->y = o.y;
    std::weak_ptr<platform::Group> weak = placeholder;
    const double givenX = o.x, givenY = o.y;
    const std::string url = o.image;
    auto onComplete = o.onComplete;
    checkDownload(url, [weak, givenX, givenY, file, onComplete] {
        auto ph = weak.lock();
        // checkDownload also calls back after an answer other than 200, having removed the file,
        // so the file's presence is what tells success.
        if (!ph || !onStage(ph.get()) || !cached(file)) return;
        auto picture = drawPicture(ph.get(), file, platform::BaseDir::Temporary, 0, 0);
        if (!picture) return;
        // A placeholder the caller has moved is taken as positioned by its centre.
        if (ph->x != givenX) picture->x = -picture->width / 2;
        // Each axis is judged alone: if y went from 0 to 200, a picture 60 high is drawn at -30
        // and so is centred on 200.
        if (ph->y != givenY) picture->y = -picture->height / 2;
        completeLater(onComplete);
    });
    return placeholder;
}

}  // namespace

platform::ObjectPtr newImage(const ImageOptions& o) {
    if (isWebAddress(o.image)) return remoteImage(o);
    std::string path = startsWith(o.image, kLocal) ? o.image.substr(std::string(kLocal).size()) : o.image;
    auto picture = drawPicture(o.group, path, o.dir, o.x, o.y);
    if (picture) completeLater(o.onComplete);
    return picture;
}

platform::ObjectPtr newImage(platform::Group* parent, const std::string& path, platform::BaseDir dir, double x,
                             double y) {
    ImageOptions o;
    o.image = path;
    o.group = parent;
    o.dir = dir;
    o.x = x;
    o.y = y;
    return newImage(o);
}

platform::ObjectPtr newImage(platform::Group* parent, const std::string& path, double x, double y) {
    return newImage(parent, path, platform::BaseDir::Resource, x, y);
}

platform::ObjectPtr newImageAt(platform::Group* parent, const std::string& path, double x, double y, double anchorX,
                               double anchorY) {
    // Made at (0, 0) and moved below; for a placeholder, remoteImage later reads that move as
    // placing by the centre.
    auto p = newImage(parent, path, 0, 0);
    if (!p) return nullptr;
    if (p->type != platform::NodeType::Group) {
        p->anchorX = anchorX;
        p->anchorY = anchorY;
        p->x = x;
        p->y = y;
    } else {  // a placeholder group is placed by its top-left corner
        // A group 80 wide asked for at x 100 with anchor 0.5 starts at 60; an empty one of width 0
        // starts at 100.
        p->x = x - anchorX * p->width;
        p->y = y - anchorY * p->height;
    }
    return p;
}

}  // namespace kumori::display
