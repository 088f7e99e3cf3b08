#include "View/chara_view.hpp"

#include "Module/events.hpp"
#include "Widget/avatar.hpp"
#include "Service/sound.hpp"
#include "Model/avatar_model.hpp"
#include "Module/assets.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/content.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

std::unique_ptr<CharaView>& instance() { return keptSlot<CharaView>(); }

const platform::Color kDarkGrey{64, 64, 64, 255};
constexpr double kCardHeight = 800;  // when the picture cannot be read
// The name's centre on the 640 x 1136 canvas. The card is centred on the
// screen, so the name is placed from the card's centre: on a taller screen it
// moves down with the card and stays on its plate.
constexpr double kNameY = 250;

// A tap area whose centre is given in screen coordinates, placed in `card`
// (whose origin is the screen centre).
platform::ObjectPtr area(platform::Group* card, double cx, double cy, double w, double h, const std::string& name) {
    const auto& g = globals();
    auto r = platform::newRect(card, cx - g.W / 2, cy - g.H / 2, w, h);
    r->alpha = g.HitTestAlha;
    r->isHitTestable = true;
    r->name = name;
    return r;
}

}  // namespace

double CharaView::cardTop() {
    const auto* a = assets::find("Images/album/avatar/chara_popup.png");
    return globals().H / 2 - (a ? a->height : kCardHeight) / 2;
}

double CharaView::cardBottom() {
    const auto* a = assets::find("Images/album/avatar/chara_popup.png");
    return globals().H / 2 + (a ? a->height : kCardHeight) / 2;
}

CharaView::CharaView() {
    modelListener_ = makeListener([this](const Event& e) { onModel(e); });
}

CharaView::~CharaView() {
    avatar_model().removeEventListener(modelListener_);
    if (group) group->removeSelf();
}

bool CharaView::create(int lookId) {
    if (group) return false;
    const auto& g = globals();
    id = lookId;
    group = platform::newGroup(nullptr);
    group->name = "chara_view";

    // 1. The dark layer: nothing below takes a tap while the card is up.
    auto layer = platform::newRect(group.get(), g.W / 2, g.H / 2, g.W, g.H);
    layer->fill = {0, 0, 0, 200};
    layer->isHitTestable = true;
    layer->addTap([](const platform::TapEvent&) { return true; });
    layer->addTouch([](const platform::TouchEvent&) { return true; });

    // 2. The card, its origin at the screen centre so that it grows from there.
    card = platform::newGroup(group.get());
    card->x = g.W / 2;
    card->y = g.H / 2;
    display::newImageAt(card.get(), g.ImgDir + "album/avatar/chara_popup.png", 0, 0);
    figureSlot = platform::newGroup(card.get());

    // 3. Name and description, placeholders until update.
    platform::TextOptions o;
    o.text = kPlaceholderName;
    o.font = "bold";
    o.fontSize = 40;
    o.align = platform::TextAlign::Center;
    o.x = 0;
    o.y = kNameY - platform::kContentHeight / 2;
    name = platform::newText(card.get(), o);
    name->fill = kDarkGrey;
    name->name = "name";
    o.text = "";
    o.fontSize = kDetailFontSize;
    o.align = platform::TextAlign::Left;
    o.width = kDetailWidth;
    detail = platform::newText(card.get(), o);
    detail->fill = kDarkGrey;
    detail->name = "detail";
    detail->anchorY = 0;
    detail->x = g.W - 150 - g.W / 2;
    detail->y = cardTop() + 200 - g.H / 2;

    // 4. The buttons.
    const double bottom = cardBottom();
    struct Button {
        const char* value;
        double cx, cy, w, h;
    };
    for (const Button& b :
         {Button{"twitter", g.W - 220, bottom - 160, 120, 80}, Button{"line", g.W - 100, bottom - 160, 120, 80},
          Button{"close", g.W - 150, bottom - 70, 240, 80}}) {
        auto r = area(card.get(), b.cx, b.cy, b.w, b.h, b.value);
        const std::string value = b.value;
        r->addTap([this, value](const platform::TapEvent&) {
            tapped(value);
            return true;
        });
    }

    // 5. Grows in.
    std::weak_ptr<platform::Group> weak = group;
    platform::popIn(card, kGrowMs, [this, weak](platform::DisplayObject*) {
        auto gr = weak.lock();
        if (gr && gr == group) dispatchEvent({{"name", event::charaViewCreateFinish}});
    });

    avatar_model().addEventListener(modelListener_);
    return true;
}

void CharaView::update(const nlohmann::json& look) {
    if (!group || !look.is_object()) return;
    const auto& g = globals();
    // The figure in voice mode, its bottom centre at (W * 0.3, card bottom - 10).
    auto& girl = avatar();
    auto figureGroup = girl.create(look_entry::id(look), true);
    figureSlot->insert(figureGroup);
    const double figureHeight = girl.avatar ? girl.avatar->height : 0;
    figureGroup->xScale = figureGroup->yScale = kFigureScale;
    figureGroup->x = g.W * 0.3 - g.W / 2 - kFigureScale * g.W / 2;
    figureGroup->y = cardBottom() - 10 - g.H / 2 - kFigureScale * (Avatar::kFigureY + figureHeight / 2);

    name->setText(eventText(look, "name"));
    // A long name is narrowed to its plate.
    const double fit = name->width > kNameWidth ? kNameWidth / name->width : 1;
    name->xScale = name->yScale = fit;
    detail->setText(eventText(look, "detail"));
}

void CharaView::destroy() {
    avatar_model().removeEventListener(modelListener_);
    if (!group) return;
    auto gone = group;
    auto slot = figureSlot;
    group.reset();
    card.reset();
    figureSlot.reset();
    name.reset();
    detail.reset();
    platform::TweenParams out;
    out.time = kFadeMs;
    out.easing = "inBack";
    out.alpha = 0;
    out.onComplete = [gone, slot](platform::DisplayObject*) {
        // The girl goes with the card she stands on.
        if (avatar().group && avatar().group->parent() == slot.get()) avatar().destroy();
        gone->removeSelf();
    };
    platform::Transitions::get().to(gone, out);
}

void CharaView::tapped(const std::string& value) {
    sound().play("push");
    dispatchEvent({{"name", event::charaViewTapEventListener}, {"value", value}});
}

void CharaView::onModel(const Event& e) {
    if (eventText(e, "name") != event::avatarModelGetFinish) return;
    auto data = e.find("data");
    if (data != e.end()) update(*data);
}

CharaView& chara_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<CharaView>();
    return *v;
}

void resetCharaView() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kCharaViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.chara_view", resetCharaView);

}  // namespace kumori
