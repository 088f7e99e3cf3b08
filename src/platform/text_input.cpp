/*
 * Keeps the registered text fields in a vector and applies keyboard edits to them, with focused_
 * naming the field that takes typing (0 for none). New text passes through oneLine() and clip(),
 * so a stored value has no control characters and at most maxChars characters. An edit that alters
 * a value goes through changed(), which tells the backend through onFieldsChanged first and the
 * field's onChange second.
 */
#include "platform/text_input.hpp"

#include <algorithm>

namespace platform {

namespace {

// Bytes of the UTF-8 character starting with b (1 for a byte that starts none).
std::size_t charBytes(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

// Start of each character.
std::vector<std::size_t> starts(const std::string& text) {
    // For the bytes 61 E3 81 82 this gives {0, 1}: one letter and one three-byte character. If the
    // last byte is missing, E3 and 81 count singly and the result is {0, 1, 2}.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = charBytes(static_cast<unsigned char>(text[i]));
        // A sequence cut short or broken counts byte by byte.
        bool whole = i + n <= text.size();
        for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) n = 1;
        out.push_back(i);
        i += n;
    }
    return out;
}

// Line breaks and other controls never belong in a one-line field.
std::string oneLine(const std::string& text) {
    // The cast below matters where char is signed: bytes from 0x80 up would be negative and UTF-8
    // characters would be lost.
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return out;
}

}  // namespace

TextInput& TextInput::get() {
    static TextInput t;
    return t;
}

std::string TextInput::clip(const std::string& text, std::size_t max) {
    const auto s = starts(text);
    // s[max] is the byte where the first surplus character starts, so the cut does not split a
    // character.
    return s.size() <= max ? text : text.substr(0, s[max]);
}

std::size_t TextInput::length(const std::string& text) { return starts(text).size(); }

// The pointer goes into fields_, so adding or removing a field invalidates it. An id of 0 finds
// nothing because next_ starts at 1.
TextInput::Entry* TextInput::find(TextFieldId id) {
    for (auto& e : fields_)
        if (e.id == id) return &e;
    return nullptr;
}

const TextFieldSettings* TextInput::field(TextFieldId id) const {
    for (const auto& e : fields_)
        if (e.id == id) return &e.settings;
    return nullptr;
}

std::vector<TextFieldId> TextInput::fields() const {
    std::vector<TextFieldId> out;
    for (const auto& e : fields_) out.push_back(e.id);
    return out;
}

void TextInput::notify() {
    if (onFieldsChanged) onFieldsChanged();
}

TextFieldId TextInput::add(TextFieldSettings settings) {
    settings.value = clip(oneLine(settings.value), settings.maxChars);
    fields_.push_back({next_++, std::move(settings)});
    notify();
    return fields_.back().id;
}

void TextInput::remove(TextFieldId id) {
    const auto before = fields_.size();
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Entry& e) { return e.id == id; }),
                  fields_.end());
    if (focused_ == id) focused_ = 0;
    if (fields_.size() != before) notify();
}

void TextInput::move(TextFieldId id, const Bounds& area) {
    if (Entry* e = find(id)) {
        e->settings.area = area;
        notify();
    }
}

bool TextInput::focus(TextFieldId id) {
    if (!find(id)) return false;
    if (focused_ != id) {
        focused_ = id;
        notify();
    }
    return true;
}

void TextInput::blur() {
    if (!focused_) return;
    focused_ = 0;
    notify();
}

void TextInput::changed(Entry& e) {
    // The listener may remove fields: call it on a copy.
    auto onChange = e.settings.onChange;
    // Copied too, since notify() may also remove the field and leave e dangling.
    const std::string value = e.settings.value;
    notify();
    if (onChange) onChange(value);
}

bool TextInput::type(const std::string& text) {
    Entry* e = find(focused_);
    if (!e) return false;
    const std::string next = clip(e->settings.value + oneLine(text), e->settings.maxChars);
    if (next != e->settings.value) {
        e->settings.value = next;
        changed(*e);
    }
    return true;
}

bool TextInput::erase() {
    Entry* e = find(focused_);
    if (!e) return false;
    const auto s = starts(e->settings.value);
    if (!s.empty()) {
        e->settings.value.resize(s.back());
        changed(*e);
    }
    return true;
}

bool TextInput::submit() {
    Entry* e = find(focused_);
    if (!e) return false;
    // A copy, because the callback may remove the field and with it the function being run.
    auto onSubmit = e->settings.onSubmit;
    if (onSubmit) onSubmit();
    return true;
}

bool TextInput::setValue(TextFieldId id, const std::string& value) {
    Entry* e = find(id);
    if (!e) return false;
    const std::string next = clip(oneLine(value), e->settings.maxChars);
    // An equal value causes no notice, so a backend that reports back what it was just given
    // starts no loop.
    if (next != e->settings.value) {
        e->settings.value = next;
        changed(*e);
    }
    return true;
}

void TextInput::reset() {
    // next_ keeps counting, so ids from before the reset do not match later fields.
    fields_.clear();
    focused_ = 0;
    notify();
}

}  // namespace platform
