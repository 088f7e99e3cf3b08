#include "Module/sentence.hpp"

#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "platform/audio/audio.hpp"
#include "platform/system.hpp"

namespace kumori::sentence {

int utf8Length(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

std::vector<std::string> splitUtf8(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        size_t n = static_cast<size_t>(utf8Length(static_cast<unsigned char>(text[i])));
        out.push_back(text.substr(i, n));   // substr stops at the end
        i += n;
    }
    return out;
}

void Sentence::layout(const std::vector<std::string>& parts) {
    const double width = options_.width.value_or(globals().W - 100);
    const bool android = platform::systemInfo().platformName == "Android";
    platform::TextObject* prev = nullptr;
    for (const auto& part : parts) {
        platform::TextOptions t;
        t.text = part;
        t.font = options_.font;
        t.fontSize = options_.fontSize;
        auto c = platform::newText(this, t);
        c->anchorX = 0;
        c->anchorY = 0;
        c->alpha = 0;
        if (!prev) {
            c->x = 0;
            c->y = 0;
        } else if (part == "\n") {
            c->x = 0;
            double centre = prev->y + prev->height / 2;
            c->y = centre + prev->height * (android ? 0.1 : 0.25) + 5;
        } else {
            double start = prev->x + prev->width;
            if (start > width) {
                c->x = 0;
                c->y = prev->y + prev->height + 5;
            } else {
                c->x = start;
                c->y = prev->y;
            }
        }
        prev = c.get();
        chars_.push_back(c);
    }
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

void Sentence::step(size_t i) {
    if (finished_) return;
    if (i > chars_.size()) {
        finish();
        return;
    }
    play(i);
    platform::TweenParams p;
    p.time = options_.time;
    p.alpha = 1;
    std::weak_ptr<platform::DisplayObject> self = shared_from_this();
    p.onComplete = [self, i](platform::DisplayObject*) {
        auto s = self.lock();
        if (s && !s->removed()) static_cast<Sentence&>(*s).step(i + 1);
    };
    fade_ = platform::Transitions::get().to(chars_[i - 1], p);
}

void Sentence::finish() {
    if (finished_) return;
    finished_ = true;
    if (options_.listener) options_.listener();
}

void Sentence::show() {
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
    s->step(1);
    return s;
}

}  // namespace kumori::sentence
