#pragma once
// A text field on screen: a white rounded box that shows what was typed (dots
// for a password) or its placeholder, and takes the keyboard when tapped
// (platform text input). It lives as long as the object: destroying it takes
// the field off the screen and away from the keyboard.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/display.hpp"
#include "platform/text_input.hpp"

namespace kumori {

class TextField {
public:
    struct Options {
        platform::Group* group = nullptr;
        double x = 0, y = 0;  // centre
        double width = 400, height = 72;
        bool secret = false;
        std::size_t maxChars = 32;
        std::string placeholder;
        std::string name;  // the box's name (driver tap-name)
        std::function<void(const std::string&)> onChange;
        std::function<void()> onSubmit;
        std::function<void()> onFocus;  // after a tap gave it the keyboard
    };

    explicit TextField(const Options& o);
    ~TextField();
    TextField(const TextField&) = delete;
    TextField& operator=(const TextField&) = delete;

    const std::string& value() const { return value_; }
    bool focused() const;
    void focus();
    platform::TextFieldId id() const { return id_; }

    platform::GroupPtr group;
    std::shared_ptr<platform::RoundedRectObject> box;
    std::shared_ptr<platform::TextObject> text;

    // What the field shows for a value: the value, dots for a secret one, the placeholder when empty.
    static std::string shown(const std::string& value, bool secret, const std::string& placeholder);

    // Redraws the value, the caret and the focus line (after the focus moved elsewhere).
    void refresh();

private:
    Options options_;
    std::string value_;
    platform::TextFieldId id_ = 0;
    std::shared_ptr<bool> alive_;
};

}  // namespace kumori
