/*
 * Draws the alert that Alerts calls current and keeps the drawing in step with it. syncAlertView
 * compares the current alert's id with the one remembered in a static State; when they differ, or
 * the group has left the overlay root, it drops the old group and builds a new one. Building
 * measures the texts first, because their heights decide the panel's, and adds the buttons last. A
 * button's tap goes to Alerts::press, and a later sync removes or replaces the dialog.
 */
#include "platform/media/alert_view.hpp"

#include <algorithm>
#include <string>

#include "platform/alert.hpp"
#include "platform/content.hpp"
#include "platform/display.hpp"

namespace platform::media {

namespace {

struct State {
    // Id of the alert drawn; 0 stands for none, the value syncAlertView wants when nothing is
    // open.
    AlertId shown = 0;
    GroupPtr group;
};

State& state() {
    static State s;
    return s;
}

constexpr double kPanelWidth = 540;
constexpr double kPadding = 36;
constexpr double kButtonHeight = 80;
constexpr double kGap = 16;

std::shared_ptr<TextObject> label(Group* g, const std::string& text, const std::string& font, double size, double wrap,
                                  Color colour) {
    TextOptions o;
    o.text = text;
    o.font = font;
    o.fontSize = size;
    o.width = wrap;
    o.align = TextAlign::Center;
    auto t = newText(g, o);
    if (t) t->fill = colour;
    return t;
}

GroupPtr build(const Alert& a) {
    Stage& stage = Stage::get();
    GroupPtr g = newGroup(stage.overlayRoot().get());
    g->name = "alert";
    const Content& c = Content::get();
    const double H = c.H();
    const double cx = kContentWidth / 2;

    auto dim = newRect(g.get(), cx, H / 2, c.visibleWidth() + 8, H + 8);
    dim->fill = {0, 0, 0, 110};
    dim->isHitTestable = true;
    dim->addTap([](const TapEvent&) { return true; });
    dim->addTouch([](const TouchEvent&) { return true; });

    const double inner = kPanelWidth - 2 * kPadding;
    const Color ink{70, 62, 84, 255};
    auto title = label(g.get(), a.title, "bold", 32, inner, ink);
    auto message = label(g.get(), a.message, "regular", 26, inner, Color{96, 92, 108, 255});
    const double titleH = a.title.empty() ? 0 : title->height;
    const double messageH = a.message.empty() ? 0 : message->height;
    const size_t n = a.buttons.size();
    const bool row = n <= 2;
    // With no buttons n - 1 would wrap round, as n is unsigned, so zero is handled first. Up to
    // two buttons share a row of 80; three are stacked and take 3 * 80 + 2 * 16 = 272.
    const double buttonsH = n == 0 ? 0 : row ? kButtonHeight : n * kButtonHeight + (n - 1) * kGap;
    double height = kPadding + titleH + (titleH > 0 && messageH > 0 ? kGap : 0) + messageH + kPadding + buttonsH +
                    (n ? kPadding : 0);
    height = std::max(height, 160.0);
    const double top = std::max(20.0, H / 2 - height / 2);

    auto panel = newRoundedRect(g.get(), cx, top + height / 2, kPanelWidth, height, 24);
    panel->fill = {252, 249, 252, 255};
    panel->stroke = {214, 200, 222, 255};
    panel->strokeWidth = 2;
    // The panel is made after the texts whose heights it needs, so it has to go behind them;
    // sending the dim back afterwards leaves the order dim, panel, texts.
    panel->toBack();
    dim->toBack();

    double y = top + kPadding;
    title->anchorY = 0;
    title->x = cx;
    title->y = y;
    if (titleH > 0) y += titleH + (messageH > 0 ? kGap : 0);
    message->anchorY = 0;
    message->x = cx;
    message->y = y;
    y += messageH + kPadding;

    // Two buttons are (468 - 16) / 2 = 226 wide each, centred 121 to either side of cx.
    const double rowWidth = n ? (inner - (n - 1) * kGap) / static_cast<double>(n) : 0;
    for (size_t i = 0; i < n; ++i) {
        const double bw = row ? rowWidth : inner;
        const double bx = row ? kPadding + (cx - kPanelWidth / 2) + i * (rowWidth + kGap) + bw / 2 : cx;
        const double by = row ? y + kButtonHeight / 2 : y + i * (kButtonHeight + kGap) + kButtonHeight / 2;
        auto b = newRoundedRect(g.get(), bx, by, bw, kButtonHeight, 18);
        b->fill = i + 1 == n && n > 1 ? Color{226, 208, 236, 255} : Color{238, 230, 242, 255};
        b->name = "alert-button-" + std::to_string(i + 1);
        const int index = static_cast<int>(i) + 1;
        const AlertId id = a.id;
        b->addTap([index, id](const TapEvent&) {
            // The id is compared at tap time, so a tap on a dialog whose alert has since closed
            // cannot press a button of the next one.
            const Alert* cur = Alerts::get().current();
            if (cur && cur->id == id) Alerts::get().press(index);
            return true;
        });
        auto t = label(g.get(), a.buttons[i], "bold", 28, bw - 16, ink);
        t->x = bx;
        t->y = by;
    }
    return g;
}

}  // namespace

void syncAlertView() {
    State& s = state();
    Stage& stage = Stage::get();
    GroupPtr top = stage.overlayRoot();
    const Alert* cur = Alerts::get().current();
    const AlertId want = cur ? cur->id : 0;
    // A group removed elsewhere, or left under a former overlay root, does not count as attached
    // and is built again.
    const bool attached = s.group && !s.group->removed() && s.group->parent() == top.get();
    if (attached && s.shown == want) {
        if (!top->children().empty() && top->children().back() != s.group) s.group->toFront();
        return;
    }
    if (attached) s.group->removeSelf();
    s.group.reset();
    s.shown = 0;
    if (cur && top) {
        s.group = build(*cur);
        s.shown = want;
    }
}

}  // namespace platform::media
