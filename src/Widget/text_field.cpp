/*
 * Draws a text field as a box with a text object and ties it to the platform's text input, which
 * holds the keyboard focus. Typed text comes back through onChange, which stores it, redraws and
 * then tells the owner; a tap goes through focus. A loss of focus is not reported here, so refresh
 * must be called on the field that lost it.
 */
#include "Widget/text_field.hpp"

namespace kumori {

namespace {
const platform::Color kInk{74, 68, 82, 255};
const platform::Color kPlaceholder{170, 164, 178, 255};
const platform::Color kLine{232, 166, 184, 255};
const platform::Color kFocusLine{212, 96, 128, 255};
constexpr double kFontSize = 30;
constexpr double kInset = 20;
}  // namespace

std::string TextField::shown(const std::string& value, bool secret, const std::string& placeholder) {
    if (value.empty()) return placeholder;
    if (!secret) return value;
    std::string dots;
    // One dot for each unit TextInput::length counts, not for each byte.
    for (std::size_t i = platform::TextInput::length(value); i > 0; --i) dots += "●";
    return dots;
}

TextField::TextField(const Options& o) : options_(o), alive_(std::make_shared<bool>(true)) {
    group = platform::newGroup(o.group);
    group->name = o.name.empty() ? "text-field" : o.name;
    box = platform::newRoundedRect(group.get(), o.x, o.y, o.width, o.height, o.height / 4);
    box->name = group->name;
    box->fill = {255, 255, 255, 255};
    box->stroke = kLine;
    box->strokeWidth = 3;
    box->isHitTestable = true;
    platform::TextOptions t;
    // o.x is the box's centre: at x 320 and width 400 the text starts at 140.
    t.x = o.x - o.width / 2 + kInset;
    t.y = o.y;
    t.fontSize = kFontSize;
    text = platform::newText(group.get(), t);
    text->anchorX = 0;

    platform::TextFieldSettings settings;
    settings.area = box->contentBounds();
    settings.secret = o.secret;
    settings.maxChars = o.maxChars;
    settings.placeholder = o.placeholder;
    // The callbacks also capture a bare `this`; once the destructor resets alive_, they return
    // before using it.
    std::weak_ptr<bool> alive = alive_;
    settings.onChange = [this, alive](const std::string& v) {
        if (alive.expired()) return;
        value_ = v;
        refresh();
        if (options_.onChange) options_.onChange(v);
    };
    settings.onSubmit = [this, alive] {
        if (!alive.expired() && options_.onSubmit) options_.onSubmit();
    };
    id_ = platform::TextInput::get().add(std::move(settings));
    box->addTap([this, alive](const platform::TapEvent&) {
        if (!alive.expired()) focus();
        return true;
    });
    refresh();
}

TextField::~TextField() {
    alive_.reset();
    platform::TextInput::get().remove(id_);
    if (group) group->removeSelf();
}

bool TextField::focused() const { return platform::TextInput::get().focused() == id_; }

void TextField::focus() {
    platform::TextInput::get().focus(id_);
    refresh();
    if (options_.onFocus) options_.onFocus();
}

void TextField::refresh() {
    if (!text || text->removed()) return;
    const bool on = focused();
    // A focused empty field shows the caret alone, without the placeholder.
    text->setText(on ? shown(value_, options_.secret, "") + "|" : shown(value_, options_.secret, options_.placeholder));
    text->fill = value_.empty() ? kPlaceholder : kInk;
    box->stroke = on ? kFocusLine : kLine;
    box->strokeWidth = on ? 4 : 3;
}

}  // namespace kumori
