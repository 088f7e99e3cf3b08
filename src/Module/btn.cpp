/*
 * Builds a push button as a group holding a picture, an optional label and, added last, a
 * rectangle that carries the listeners. The picture is measured first, because the label and the
 * default hit area are placed from its size. A touch greys the picture and starts a timer that
 * restores it; a tap restores it at once and runs the action. The listeners and the timer hold
 * weak pointers and check what is left of the button when they fire.
 */
#include "Module/btn.hpp"

#include <cmath>
#include <memory>

#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "platform/timer.hpp"

namespace kumori::btn {

namespace {

// Overwrites the three channels instead of scaling them, so tinting twice equals tinting once and
// 255 gives plain white.
void tint(platform::DisplayObject& obj, double v) {
    obj.fill.r = obj.fill.g = obj.fill.b = v;
    if (obj.type == platform::NodeType::Group)  // a remote picture still in its placeholder
        for (const auto& child : static_cast<platform::Group&>(obj).children()) tint(*child, v);
}

// Exists and neither it nor a group holding it has been removed.
bool alive(const std::weak_ptr<platform::DisplayObject>& w) {
    auto p = w.lock();
    for (const platform::DisplayObject* o = p.get(); o; o = o->parent())
        if (o->removed()) return false;
    return p != nullptr;
}

}  // namespace

platform::GroupPtr newPushImage(const PushImageOptions& o) {
    auto button = platform::newGroup(o.group);
    button->x = 0;
    button->y = 0;

    auto image = display::newImage(button.get(), o.image, o.dir, o.x, o.y);
    double sx = o.imageScale ? o.imageScale->first : 1;
    double sy = o.imageScale ? o.imageScale->second : 1;
    // A negative scale mirrors the picture but its box stays positive: 100 wide at -0.5 gives 50.
    double w = image ? image->width * std::fabs(sx) : 0;
    double h = image ? image->height * std::fabs(sy) : 0;
    // A focus wins over x: focusX 320 with w 50 gives left 295.
    double left = o.focusX ? *o.focusX - w / 2 : o.x;
    double top = o.focusY ? *o.focusY - h / 2 : o.y;
    if (image) {
        // Centred anchor so scaling and mirroring keep the picture in its box.
        if (image->type != platform::NodeType::Group) {
            image->anchorX = 0.5;
            image->anchorY = 0.5;
            image->x = left + w / 2;
            image->y = top + h / 2;
        } else {
            image->x = left;
            image->y = top;
        }
        image->xScale = o.horizontal ? -sx : sx;
        image->yScale = sy;
    }

    if (o.str) {
        platform::TextOptions t;
        t.text = *o.str;
        t.font = o.font;
        t.fontSize = o.fontSize;
        t.x = o.strX.value_or(left + w / 2);
        t.y = o.strY.value_or(top + h / 2);
        t.align = platform::TextAlign::Center;
        auto label = platform::newText(button.get(), t);
        if (o.fontColor) label->fill = *o.fontColor;
    }

    // With left 295, top 80 and a 50 by 40 picture the default area is 285, 70, 70, 60; with no
    // picture it is 20 by 20.
    Area area = o.fillter  ? *o.fillter
                : o.filter ? *o.filter
                           : Area{left - kHitMargin, top - kHitMargin, w + 2 * kHitMargin, h + 2 * kHitMargin};
    auto hit = platform::newRect(button.get(), area.x, area.y, area.width, area.height);
    hit->anchorX = 0;
    hit->anchorY = 0;
    // Set again after the anchor change, so that area.x and area.y mean the top-left corner.
    hit->x = area.x;
    hit->y = area.y;
    hit->alpha = globals().HitTestAlha;
    hit->isHitTestable = true;

    std::weak_ptr<platform::DisplayObject> weakImage = image;
    std::weak_ptr<platform::DisplayObject> weakButton = button;
    auto action = o.action;

    hit->addTouch([weakImage, weakButton](const platform::TouchEvent& e) {
        if (e.phase != platform::TouchPhase::Began) return false;
        if (auto img = weakImage.lock()) tint(*img, kPressedTint);
        // Restores the picture even when no tap follows the touch.
        platform::Timers::get().performWithDelay(kRestoreMs, [weakImage, weakButton](const platform::TimerEvent&) {
            // The tap often closes the screen that holds the button.
            if (alive(weakButton) && alive(weakImage)) {
                tint(*weakImage.lock(), 255);
                return;
            }
            if (auto img = weakImage.lock(); img && !img->removed()) img->removeSelf();
        });
        return false;
    });
    hit->addTap([weakImage, action](const platform::TapEvent&) {
        // Restored before the action, which may remove the button.
        if (auto img = weakImage.lock()) tint(*img, 255);
        if (action) action();
        return false;
    });
    return button;
}

}  // namespace kumori::btn
