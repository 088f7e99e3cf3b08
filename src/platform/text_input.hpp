#pragma once
// Text fields: where the player types with the device's keyboard. The app
// draws a field and registers it here while it is on screen; one field at a
// time has the focus and takes what is typed (SDL's text input on the
// desktop, a real input element over the canvas in the browser, so that
// Japanese and phone keyboards work; the driver's `type`). Values are UTF-8.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/display.hpp"  // Bounds

namespace platform {

struct TextFieldSettings {
    Bounds area;                // content units: where the field is drawn
    bool secret = false;        // a password: shown as dots
    std::size_t maxChars = 64;  // characters, not bytes
    std::string placeholder;
    std::string value;
    std::function<void(const std::string& value)> onChange;  // after every change of the value
    std::function<void()> onSubmit;                          // Return / the keyboard's go key
};

using TextFieldId = std::uint64_t;

class TextInput {
public:
    static TextInput& get();

    // A field shown on screen; 0 is never an id.
    TextFieldId add(TextFieldSettings settings);
    void remove(TextFieldId id);  // also takes the focus away from it
    void move(TextFieldId id, const Bounds& area);

    // The keyboard goes to the field (it loses the focus of any other).
    bool focus(TextFieldId id);
    void blur();
    TextFieldId focused() const { return focused_; }
    const TextFieldSettings* field(TextFieldId id) const;
    std::vector<TextFieldId> fields() const;

    // What the keyboard does to the focused field; false when no field has the focus.
    bool type(const std::string& text);  // at the end, cut to maxChars characters
    bool erase();                        // the last character
    bool submit();
    // The whole value, as a browser's input element reports it (cut to maxChars).
    bool setValue(TextFieldId id, const std::string& value);

    // Backends: told after fields come, go, move, change value or the focus moves.
    std::function<void()> onFieldsChanged;

    void reset();  // tests: no fields

    // The first `max` characters of UTF-8 text (a broken sequence counts as one byte each).
    static std::string clip(const std::string& text, std::size_t max);
    static std::size_t length(const std::string& text);

private:
    struct Entry {
        TextFieldId id;
        TextFieldSettings settings;
    };
    Entry* find(TextFieldId id);
    void changed(Entry& e);
    void notify();
    std::vector<Entry> fields_;
    TextFieldId next_ = 1;
    TextFieldId focused_ = 0;
};

}  // namespace platform
