/*
 * Types out a text one character at a time. newSentence splits the text, layout creates and places
 * an invisible text object per character, and step(1) starts a chain in which the end of each fade
 * starts the next character. The chain ends in finish, either past the last character or early
 * through show, and the listener is called once. parts, chars_ and channels_ run in parallel from
 * index 0, while step, play and stop count characters from 1.
 */
#include "Module/sentence.hpp"

#include <algorithm>

#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "platform/audio/audio.hpp"
#include "platform/linebreak.hpp"
#include "platform/system.hpp"

namespace kumori::sentence {

// Continuation bytes and other bytes that start no character count as 1, so splitUtf8 moves
// forward on malformed text too.
int utf8Length(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

// "aあ" gives two entries, of 1 and 3 bytes.
std::vector<std::string> splitUtf8(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        size_t n = static_cast<size_t>(utf8Length(static_cast<unsigned char>(text[i])));
        out.push_back(text.substr(i, n));  // substr stops at the end
        i += n;
    }
    return out;
}

// Indices of the characters that begin a wrapped line: the line breaker picks
// them, and a line holds characters as long as each starts within the width.
std::set<size_t> Sentence::wrapStarts(const std::vector<std::string>& parts, double width) const {
    // Works paragraph by paragraph, cut at "\n". The widths come from chars_, so layout has to
    // create all the text objects before calling this.
    std::set<size_t> starts;
    size_t first = 0;
    while (first < parts.size()) {
        size_t last = first;
        while (last < parts.size() && parts[last] != "\n") ++last;
        std::string para;
        std::vector<size_t> byteOf;  // byte offset of each character of the paragraph, plus the end
        for (size_t k = first; k < last; ++k) {
            byteOf.push_back(para.size());
            para += parts[k];
        }
        byteOf.push_back(para.size());
        // After a newline the text follows the newline character on its line.
        const double lead = first > 0 ? chars_[first - 1]->width : 0;
        // Turns the breaker's byte offsets back into character indices. For "aあb" byteOf is 0, 1,
        // 4, 5, so byte 4 gives character 2; an offset inside a character gives the next one.
        auto index = [&](size_t byte) {
            return static_cast<size_t>(std::lower_bound(byteOf.begin(), byteOf.end(), byte) - byteOf.begin());
        };
        // The width up to where the last character starts: for three characters 20 wide it is 40,
        // plus lead when the range begins the paragraph.
        auto measure = [&](size_t begin, size_t end) {
            const size_t b = index(begin), e = index(end);
            double w = b == 0 ? lead : 0;
            for (size_t k = b; k + 1 < e; ++k) w += chars_[first + k]->width;  // the last may end beyond
            return w;
        };
        const auto lines = platform::linebreak::breakLines(para, width, measure);
        for (size_t l = 1; l < lines.size(); ++l) starts.insert(first + index(lines[l].begin));
        first = last + 1;
    }
    return starts;
}

void Sentence::layout(const std::vector<std::string>& parts) {
    const double width = options_.width.value_or(globals().W - 100);
    const bool android = platform::systemInfo().platformName == "Android";
    for (const auto& part : parts) {
        platform::TextOptions t;
        t.text = part;
        t.font = options_.font;
        t.fontSize = options_.fontSize;
        auto c = platform::newText(this, t);
        c->anchorX = 0;
        c->anchorY = 0;
        c->alpha = 0;
        chars_.push_back(c);
    }
    const std::set<size_t> wraps = wrapStarts(parts, width);
    platform::TextObject* prev = nullptr;
    for (size_t k = 0; k < chars_.size(); ++k) {
        platform::TextObject* c = chars_[k].get();
        if (!prev) {
            c->x = 0;
            // The newline's own object opens the new line, and the next character goes to its
            // right. After a character 24 high at y 0 it lands at 12 + 6 + 5 = 23, or at 19.4 on
            // Android.
            c->y = 0;
        } else if (parts[k] == "\n") {
            c->x = 0;
            double centre = prev->y + prev->height / 2;
            c->y = centre + prev->height * (android ? 0.1 : 0.25) + 5;
        } else if (wraps.count(k)) {
            c->x = 0;
            c->y = prev->y + prev->height + 5;
        } else {
            c->x = prev->x + prev->width;
            c->y = prev->y;
        }
        prev = c;
    }
    // Same length as chars_, so the range checks in play and stop cover both.
    channels_.assign(chars_.size(), 0);
}

void Sentence::play(size_t i) {
    if (i < 1 || i > chars_.size() || !options_.audioPath) return;
    auto& audio = platform::audio::Audio::get();
    auto clip = audio.loadSound(*options_.audioPath, options_.audioDir);
    if (clip) channels_[i - 1] = audio.play(clip);
}

void Sentence::stop(size_t i) {
    if (i < 1 || i > chars_.size() || channels_[i - 1] == 0) return;
    platform::audio::Audio::get().stop(channels_[i - 1]);
    channels_[i - 1] = 0;
}

namespace {
double& paceFactor() {
    static double f = 1;
    return f;
}
}  // namespace

// A negative factor or NaN falls back to 1; 0 is accepted and makes the fade time 0.
void setPace(double factor) { paceFactor() = factor >= 0 ? factor : 1; }
double pace() { return paceFactor(); }

void Sentence::step(size_t i) {
    // Ends the chain if a fade still completes after show has finished the sentence.
    if (finished_) return;
    // With empty text this is reached at step(1), so the listener runs before newSentence returns.
    if (i > chars_.size()) {
        finish();
        return;
    }
    play(i);
    platform::TweenParams p;
    p.time = options_.time * pace();
    p.alpha = 1;
    // A weak pointer, so a running fade does not keep the sentence alive. If it is gone or removed
    // by then, the chain stops and the listener is not called.
    std::weak_ptr<platform::DisplayObject> self = shared_from_this();
    p.onComplete = [self, i](platform::DisplayObject*) {
        auto s = self.lock();
        if (s && !s->removed()) static_cast<Sentence&>(*s).step(i + 1);
    };
    fade_ = platform::Transitions::get().to(chars_[i - 1], p);
}

void Sentence::finish() {
    if (finished_) return;
    // Set before the call, so a listener that calls show does not get called again.
    finished_ = true;
    if (options_.listener) options_.listener();
}

void Sentence::show() {
    // Without this the running fade would go on changing the alpha set below.
    if (fade_) platform::Transitions::get().cancel(fade_);
    fade_ = 0;
    for (size_t i = 1; i <= chars_.size(); ++i) {
        chars_[i - 1]->alpha = 1;
        stop(i);
    }
    finish();
}

void Sentence::setFillColor(const platform::Color& c) {
    for (auto& ch : chars_) ch->fill = c;
}

std::shared_ptr<Sentence> newSentence(const SentenceOptions& o) {
    check(o.text.has_value(), "Error: options.text not found!");
    auto s = std::make_shared<Sentence>();
    s->options_ = o;
    if (o.group)
        o.group->insert(s);
    else
        platform::Stage::get().root()->insert(s);
    s->x = o.x;
    s->y = o.y;
    s->layout(splitUtf8(*o.text));
    // step calls shared_from_this, so it can run only once a shared_ptr owns the sentence, not
    // from a constructor.
    s->step(1);
    return s;
}

}  // namespace kumori::sentence
