#pragma once
// Module.sentence: the typewriter sentence. Each character (UTF-8, split here)
// is its own text object, laid out left to right in the lines the line breaker
// picks for `width` (so the typed text never moves), and fades in after the one
// before it.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/display.hpp"
#include "platform/transition.hpp"

namespace kumori::sentence {

// Bytes in the character that starts with this byte.
int utf8Length(unsigned char firstByte);
// The text cut into characters; a character cut off by the end keeps what is left.
std::vector<std::string> splitUtf8(const std::string& text);

// The player's text speed: every character's fade-in takes `time` times this
// (1: as given; below 1 faster). Read as each character begins.
void setPace(double factor);
double pace();

struct SentenceOptions {
    std::optional<std::string> text;  // required: "Error: options.text not found!"
    platform::Group* group = nullptr;
    double x = 0, y = 0;
    std::optional<double> width;  // default: screen width - 100
    std::string font = "regular";
    double fontSize = 24;
    double time = 100;                     // fade-in of each character, ms
    std::function<void()> listener;        // once every character is visible
    std::optional<std::string> audioPath;  // played as each character begins to appear
    platform::BaseDir audioDir = platform::BaseDir::Resource;
    // Accepted for callers that pass them; they change nothing.
    std::optional<std::string> align;
    std::optional<double> height, contentWidth, contentHeight;
};

class Sentence : public platform::Group {
public:
    // Every character at once; fades and sounds stop; the listener is called.
    void show();
    void play(size_t i);  // the sound of character i (1-based)
    void stop(size_t i);
    void setFillColor(const platform::Color& c);

    const std::vector<std::shared_ptr<platform::TextObject>>& characters() const { return chars_; }
    bool finished() const { return finished_; }

private:
    friend std::shared_ptr<Sentence> newSentence(const SentenceOptions&);
    void layout(const std::vector<std::string>& parts);
    std::set<size_t> wrapStarts(const std::vector<std::string>& parts, double width) const;
    void step(size_t i);
    void finish();

    SentenceOptions options_;
    std::vector<std::shared_ptr<platform::TextObject>> chars_;
    std::vector<int> channels_;  // sound channel per character, 0 = none
    platform::TransitionId fade_ = 0;
    bool finished_ = false;
};

std::shared_ptr<Sentence> newSentence(const SentenceOptions& options);

}  // namespace kumori::sentence
