#pragma once
// The display tree drawn on the page's 2D canvas (#canvas), one canvas pixel
// a screen pixel of the content area; the page scales the canvas into the
// window, letterboxed. Pictures are read from the program's files, texts set
// in the browser's Noto Sans CJK JP and wrapped by platform/linebreak.
#include <functional>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace platform::web {

struct TextLayout {
    std::vector<std::string> lines;
    std::vector<double> widths;
    double lineSkip = 0;  // content units from one baseline to the next
    double ascent = 0;    // content units from a line's top to its baseline
    double width = 0;     // widest line, or the wrap width when there is one
    double height = 0;    // lines * lineSkip
};

TextLayout layoutText(const std::string& text, const std::string& style, double size, double wrapWidth);

// Texts measured with the canvas (pictures keep their files' headers).
void installMeasureHooks();

// Clears to black and draws the stage root then the overlay root; what lies
// above the native views' layer (alerts) goes onto a canvas over the web
// views' frames. Returns how many pictures on screen it has drawn as
// nothing so far (on their way, or failed).
// The input elements over the canvas follow the text fields the app shows (text_fields.cpp).
void syncTextFields();
int renderStage();
// Pictures still being fetched or decoded, on screen or not.
int picturesOnTheirWay();

// One object as it shows on the stage, drawn on black into a canvas of its
// own of w x h pixels, one pixel a content unit from the content origin: the
// file bytes of that picture as `type` ("image/jpeg", "image/png") at quality
// 0..1. Empty when nothing could be made.
std::string captureObject(const DisplayObject& o, int w, int h, const char* type, double quality);
// Pictures the last captureObject drew that were still on their way (fetched
// or decoding), so drawn as nothing; then(...) runs once none of the page's
// pictures is on its way any more (or after a time-out).
int capturePicturesPending();
void whenPicturesLoaded(std::function<void()> then);
// The whole screen (the stage, the web views' pages as last pictured, then
// what lies over them) drawn the same way, at the canvas's size.
std::string screenPicture(const char* type, double quality);

// The 2D context and the layer over the canvas, made on first use.
void ensureCanvas();

}  // namespace platform::web
