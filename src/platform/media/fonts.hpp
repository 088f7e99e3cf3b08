#pragma once
// Noto Sans CJK JP (regular and bold) found through fontconfig, opened with
// SDL_ttf at the sizes asked for, and the text layout shared by measuring and
// drawing: paragraphs split on '\n', wrapped to a width by platform/linebreak.
#include <string>
#include <vector>

typedef struct _TTF_Font TTF_Font;

namespace platform {
class TextObject;
}

namespace platform::media {

// Initialises SDL_ttf once; false when it cannot start.
bool initFonts();
// "bold" selects the bold face, anything else the regular one. The size is in
// pixels (content units), rounded, at least 1. nullptr when no font is found.
// The face is shared by every size of its style: what is returned stays at
// that size only until the next call.
TTF_Font* font(const std::string& style, double size);
// The font file fontconfig picked for a style ("" when none).
std::string fontFile(const std::string& style);

struct TextLine {
    std::string text;
    int width = 0;  // pixels
};

struct TextLayout {
    std::vector<TextLine> lines;
    int lineSkip = 0;  // pixels from one baseline to the next
    int width = 0;     // widest line, or the wrap width when there is one
    int height = 0;    // lines * lineSkip
};

TextLayout layoutText(const std::string& text, const std::string& style, double size, double wrapWidth);

// Installs measureHooks(): texts measured by layoutText, pictures by SDL_image.
void installMeasureHooks();

}  // namespace platform::media
