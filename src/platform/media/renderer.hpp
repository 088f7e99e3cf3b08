#pragma once
// Draws the display tree with an SDL_Renderer: pictures (textures cached by
// file), rectangles, rounded rectangles and circles (anti-aliased edges),
// texts (rendered once per content, style and colour, cached by revision), alpha
// through the parents, tint, scale, rotation about the anchor, nested groups
// and group clips.
#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/display.hpp"
#include "platform/display_list.hpp"

namespace platform::media {

// Content units -> output pixels: px = content * scale + offset.
struct View {
    double scale = 1, offX = 0, offY = 0;
};

struct RenderStats {
    uint64_t textRenders = 0;   // texts turned into textures so far
    uint64_t pictureLoads = 0;  // picture files turned into textures so far
    uint64_t passes = 0;        // frames that drew something (captures too)
    uint64_t fullPasses = 0;    // stage frames drawn whole
    uint64_t regionPasses = 0;  // stage frames drawn in the regions that changed
    uint64_t stillFrames = 0;   // stage frames where nothing changed: nothing drawn
    long long lastArea = 0;     // output pixels the last stage frame drew
    size_t lastRects = 0;       // regions it drew (1 for a whole frame)
};

// Told every drawing call a renderer makes, so that its frames can be replayed
// by another program (the benchmarks' bare SDL floor). Textures are named by
// their SDL handle from the moment they are made until they are dropped.
class DrawLog {
public:
    struct TextLine {
        int x = 0, y = 0;
        std::string text;
    };
    virtual ~DrawLog() = default;
    virtual void pass() = 0;                                            // a frame begins
    virtual void picture(SDL_Texture* t, const std::string& path) = 0;  // made from a file
    // Made from glyphs: lines of one font face and pixel size in one colour on
    // a clear w x h picture.
    virtual void text(SDL_Texture* t, const std::string& style, int px, int w, int h, SDL_Color rgb,
                      const std::vector<TextLine>& lines) = 0;
    // Made or filled again from w x h ARGB pixels (a web view's page), blended.
    virtual void pixels(SDL_Texture* t, int w, int h, const uint32_t* argb) = 0;
    virtual void dropped(SDL_Texture* t) = 0;
    // Drawn with the texture's blend mode and modulation as they are now.
    virtual void copy(SDL_Texture* t, const SDL_Rect* src, const SDL_FRect& dst, double angle,
                      SDL_RendererFlip flip) = 0;
    virtual void geometry(SDL_Texture* t, const SDL_Vertex* v, int nv, const int* idx, int ni) = 0;
    virtual void fill(const SDL_FRect& r, SDL_Color c, SDL_BlendMode mode) = 0;
    virtual void clip(const SDL_Rect* r) = 0;
};

class Renderer {
public:
    explicit Renderer(SDL_Renderer* r);  // not owned; must outlive this
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws Stage root then overlay root with the content area's scale and
    // bands on black, into the output as the last frame left it: only the
    // regions that changed since then (all of it the first time, after
    // invalidate() or when the content area moved). False when nothing
    // changed: nothing was drawn and there is nothing to present.
    bool renderStage();
    // The next renderStage draws the whole output (its pixels were lost).
    void invalidate() { damage_.invalidate(); }
    // Off: a frame where anything changed draws the whole output (one that
    // does not keep its pixels between frames); a still one still draws nothing.
    void setRegionDrawing(bool on) { regions_ = on; }
    // Draws one object (and its children) as it sits on the stage, shifted by
    // (-originX, -originY) content units, at scale 1. For captures.
    void renderObject(const DisplayObject& obj, double originX, double originY);
    // The object drawn alone on black into a w x h picture whose top left is
    // (originX, originY) in content units, at one pixel a unit, through this
    // renderer's cached textures; the output's own frame is left as it was.
    // A new ARGB8888 surface (the caller frees it), or nullptr when this
    // renderer cannot draw off screen.
    SDL_Surface* captureObject(const DisplayObject& obj, double originX, double originY, int w, int h);

    const RenderStats& stats() const { return stats_; }
    SDL_Renderer* sdl() const { return r_; }

    // Opaque pictures and shapes are copied, not blended (the same pixels,
    // several times faster in the software renderer). Off blends everything,
    // for comparing frames.
    void setCopyOpaque(bool on) { copyOpaque_ = on; }
    // Not owned; nullptr stops telling.
    void setDrawLog(DrawLog* log) { log_ = log; }

private:
    // Rows [y0, y1) of a picture's pixels whose coloured ones (alpha above 0) lie in [x0, x1).
    struct Band {
        int y0 = 0, y1 = 0, x0 = 0, x1 = 0;
    };
    struct Picture {
        SDL_Texture* tex = nullptr;
        int w = 0, h = 0;
        uint64_t lastUsed = 0;
        bool failed = false;
        bool opaque = false;      // every pixel fully opaque
        std::vector<Band> bands;  // a large picture with clear parts; else none
        std::vector<Band> cores;  // of a large picture, rows [y0, y1) opaque over [x0, x1), a band at most each
    };
    struct TextTexture {
        SDL_Texture* tex = nullptr;
        int w = 0, h = 0;  // pixels
        double scale = 1;  // pixels per content unit
        uint64_t lastUsed = 0;
    };
    // Per text object: the textures of its main, shadow and highlight
    // colours, valid while its revision and colours stay the same.
    struct TextRef {
        std::weak_ptr<const DisplayObject> owner;
        uint64_t revision = 0;
        double scale = 0;
        uint32_t rgb[3] = {0, 0, 0};
        std::shared_ptr<TextTexture> tex[3];
    };

    SDL_Renderer* r_;
    uint64_t tick_ = 0;  // stage frames and captures, for the caches' ages
    bool software_ = false;
    bool regions_ = true;
    DisplayList list_;  // the stage's, this frame
    DisplayList one_;   // a capture's
    Damage damage_;
    std::vector<std::optional<SDL_Rect>> clipRects_;  // per clip of the list drawn, output pixels
    std::optional<SDL_Rect> clipNow_;                 // as set on the renderer
    std::vector<PixelRect> failed_;                   // boxes of pictures that did not load
    uint64_t failedAt_ = 0;
    SDL_ScaleMode scaleMode_ = SDL_ScaleModeNearest;
    bool copyOpaque_ = true;
    DrawLog* log_ = nullptr;
    RenderStats stats_;
    View view_;
    std::unordered_map<std::string, Picture> pictures_;
    // Textures of in-memory pixels, by image, uploaded again when they change.
    struct PixelTexture {
        std::weak_ptr<PixelImage> owner;
        uint64_t revision = 0;
        Picture pic;
    };
    std::unordered_map<const PixelImage*, PixelTexture> pixelTextures_;
    std::unordered_map<std::string, std::shared_ptr<TextTexture>> texts_;
    std::unordered_map<const DisplayObject*, TextRef> textRefs_;
    std::vector<SDL_Vertex> verts_;
    std::vector<int> indices_;
    std::vector<SDL_FPoint> outline_;
    std::vector<SDL_FPoint> strokeOuter_;

    void beginPass();
    void endPass();
    void sweep();
    // The clips of `l` in output pixels, then its items (those touching `within` only, when given).
    void clipRects(const DisplayList& l);
    void drawItems(const DisplayList& l, const SDL_Rect* within);
    void drawItem(const DrawItem& it);
    PixelRect measure(const DrawItem& it);
    // The whole-pixel rectangle a software renderer copies or fills an
    // upright item to (nullopt: it draws otherwise, or this renderer is not
    // one that rounds to whole pixels).
    std::optional<SDL_Rect> placedRect(const DrawItem& it);
    uint64_t placed(const DrawItem& it);
    // The item is an opaque picture whose pixels cover all of r.
    bool covers(const DrawItem& it, const SDL_Rect& r);
    // The software renderer stretches an upright picture or text copied to a
    // rect of another size, and samples a stretched copy that a clip cuts
    // from where the clip cuts it: such an item is drawn whole in a region of
    // its own wherever a frame's regions touch it.
    bool stretched(const DrawItem& it);
    void keepStretchedWhole(Damage::Frame& f, const PixelRect& output);
    // Damage::Opaque: a picture's opaque cores where it is drawn.
    void opaqueParts(const DrawItem& it, std::vector<PixelRect>& out);
    // Damage::Footprint: a picture's bands where it was and where it is.
    bool footprint(const DrawItem& now, const DrawItem& was, std::vector<PixelRect>& out);
    void setItemClip(const std::optional<SDL_Rect>& r);
    void drawShape(const DisplayObject& o, const DisplayObject::Affine& m, double alpha);
    // False when it has no picture (the file did not load).
    bool drawImage(const ImageObject& o, const DisplayObject::Affine& m, double alpha);
    void drawText(const TextObject& o, const DisplayObject::Affine& m, double alpha);
    // `opaque`: the texture and its modulation cover every pixel fully.
    void drawTexture(SDL_Texture* tex, int texW, int texH, double w, double h, const DisplayObject::Affine& m,
                     const SDL_Rect* src, bool opaque = false);
    void setFillColor(SDL_Color c);
    // The SDL calls that draw, each also told to the log.
    void fillRect(const SDL_FRect& r);
    void geometry(SDL_Texture* tex, const SDL_Vertex* v, int nv, const int* idx, int ni);
    void setClip(const SDL_Rect* r);
    void dropTexture(SDL_Texture* tex);
    Picture* picture(const ImageObject& o);
    Picture* findPicture(const ImageObject& o);
    Picture* pixelPicture(const ImageObject& o);
    // The text in one colour (glyphs are coloured when rendered: the software
    // renderer blends unmodulated textures much faster). Slot 0 is the text,
    // 1 and 2 its emboss shadow and highlight.
    TextTexture* textTexture(const TextObject& o, SDL_Color rgb, int slot);

    // Outline helpers, local coordinates -> output pixels into outline_.
    void outlineRoundedRect(const DisplayObject::Affine& m, double x0, double y0, double w, double h, double r,
                            int segs = 0);
    void fillOutline(SDL_Color c);
    void fillAlignedRoundedRect(const DisplayObject::Affine& m, double w, double h, double r, SDL_Color c);
    void strokeOutlines(const std::vector<SDL_FPoint>& outer, const std::vector<SDL_FPoint>& inner, SDL_Color c);
    DisplayObject::Affine toOutput(const DisplayObject::Affine& m) const;
};

SDL_Color toSdl(const Color& c, double alpha);

}  // namespace platform::media
