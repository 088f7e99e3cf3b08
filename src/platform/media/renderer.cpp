/*
 * Draws display lists through SDL and repaints only the parts of the output that changed. A stage
 * frame is built into a list, its group clips become output rectangles, and the damage tracker
 * asks back which pixels each item touches; the items are then drawn once for the whole output or
 * once per changed region. Textures of files, pixel images and texts are cached with the tick of
 * their last use and swept when stale. The view, the tick and the clip rectangles are shared state
 * that must belong to the list at hand before it is measured or drawn. Single objects take the
 * same path with a view of their own.
 */
#include "platform/media/renderer.hpp"

#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/content.hpp"
#include "platform/files.hpp"
#include "platform/media/fonts.hpp"

namespace platform::media {

namespace {

using Affine = DisplayObject::Affine;

// Ages are counted in steps of tick_, one for each renderStage() or renderObject() call, not in
// seconds. As sweep() works only on multiples of kSweepEvery, a text last used at tick 100 is past
// its limit from tick 401 on and goes at tick 480 at the earliest.
constexpr uint64_t kTextKeepPasses = 300;
constexpr uint64_t kPictureKeepPasses = 600;
constexpr uint64_t kFailedRetryPasses = 60;
constexpr uint64_t kSweepEvery = 120;
constexpr int kRegionGrid = 16;

// (a, b) is where the local x axis goes and (c, d) where the y axis goes. The tests below for
// upright, mirrored and sheared matrices all rest on this order of the fields.
SDL_FPoint apply(const Affine& m, double x, double y) {
    return {static_cast<float>(m.a * x + m.c * y + m.tx), static_cast<float>(m.b * x + m.d * y + m.ty)};
}

// Matrix entries worked out from sines and cosines seldom come to exactly 0, so tiny ones count as
// no rotation; otherwise such an item would miss the upright paths.
bool nearZero(double v) { return std::fabs(v) < 1e-9; }

// Steps of a quarter circle of radius r (local units) under m.
int arcSegments(const Affine& m, double r) {
    // The root of the determinant is the mean scale of the matrix, whatever its rotation. A radius
    // of 20 at scale 2 is 40 pixels, so 40 / 2.5 + 3 = 19 steps; tiny corners still get 3 and huge
    // ones stop at 48.
    const double px = r * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    return std::clamp(static_cast<int>(px / 2.5) + 3, 3, 48);
}

// True when every pixel of the surface is fully opaque.
bool isOpaque(SDL_Surface* s) {
    // Answers false wherever it can't tell, such as a failed lock or an alpha mask in a pixel that
    // isn't 4 bytes: a wrong true would have clear pixels copied without blending. A palette is
    // judged by its whole table, so one entry with alpha is enough for false even if no pixel uses
    // it.
    const SDL_PixelFormat* f = s->format;
    if (SDL_HasColorKey(s)) return false;
    if (f->palette) {
        for (int i = 0; i < f->palette->ncolors; ++i)
            if (f->palette->colors[i].a != 255) return false;
        return true;
    }
    if (f->Amask == 0) return true;
    if (f->BytesPerPixel != 4) return false;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return false;
    bool opaque = true;
    for (int y = 0; y < s->h && opaque; ++y) {
        const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x)
            if ((row[x] & f->Amask) != f->Amask) {
                opaque = false;
                break;
            }
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    return opaque;
}

// Rounds before it clamps, so 127.5 becomes 128, and values below 0 or above 255 end at the limits
// instead of wrapping round in the cast to Uint8.
Uint8 channel(double v) { return static_cast<Uint8>(std::clamp(std::lround(v), 0L, 255L)); }

// A picture this large or larger that only moved redraws its bands, not its box.
constexpr int kBandedPixels = 128 * 128;
constexpr int kBandRows = 32;

// Where a 32-bit picture's coloured pixels lie, kBandRows rows at a time.
template <class Band>
std::vector<Band> colouredBands(SDL_Surface* s) {
    // An empty result can mean a small picture, a format that isn't looked into or no colour at
    // all; footprint() then gives up on the bands and returns false.
    std::vector<Band> bands;
    const SDL_PixelFormat* f = s->format;
    if (f->BytesPerPixel != 4 || f->Amask == 0 || SDL_HasColorKey(s) || s->w * s->h < kBandedPixels) return bands;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return bands;
    for (int y0 = 0; y0 < s->h; y0 += kBandRows) {
        // The span starts inside out, x0 at the width and x1 at 0, so each row can only widen it,
        // and the scans stop where the band already reaches. With colour in columns 50 to 79 of
        // one row and 40 to 59 of another, the band ends as x0 = 40, x1 = 80. A band with no
        // colour stays inside out and is dropped.
        Band b{y0, std::min(y0 + kBandRows, s->h), s->w, 0};
        for (int y = b.y0; y < b.y1; ++y) {
            const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
            int x = 0;
            while (x < b.x0 && (row[x] & f->Amask) == 0) ++x;
            b.x0 = std::min(b.x0, x);
            int e = s->w;
            while (e > b.x1 && (row[e - 1] & f->Amask) == 0) --e;
            b.x1 = std::max(b.x1, e);
        }
        if (b.x0 < b.x1) bands.push_back(b);
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    return bands;
}

// The widest run of columns opaque in every row, kBandRows rows at a time.
template <class Band>
std::vector<Band> opaqueCores(SDL_Surface* s, bool opaque) {
    std::vector<Band> cores;
    if (s->w * s->h < kBandedPixels) return cores;
    if (opaque) return {Band{0, s->h, 0, s->w}};
    const SDL_PixelFormat* f = s->format;
    if (f->BytesPerPixel != 4 || f->Amask == 0 || SDL_HasColorKey(s)) return cores;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return cores;
    // One flag a column, set again for each band and cleared by any row whose pixel there isn't
    // fully opaque. A column still set at the end is opaque through all rows of the band, which
    // makes each run of set columns a solid rectangle.
    std::vector<char> solid(static_cast<size_t>(s->w));
    for (int y0 = 0; y0 < s->h; y0 += kBandRows) {
        const int y1 = std::min(y0 + kBandRows, s->h);
        std::fill(solid.begin(), solid.end(), 1);
        for (int y = y0; y < y1; ++y) {
            const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
            for (int x = 0; x < s->w; ++x)
                if ((row[x] & f->Amask) != f->Amask) solid[static_cast<size_t>(x)] = 0;
        }
        Band best{y0, y1, 0, 0};
        for (int x = 0; x < s->w;) {
            if (!solid[static_cast<size_t>(x)]) {
                ++x;
                continue;
            }
            int e = x;
            while (e < s->w && solid[static_cast<size_t>(e)]) ++e;
            // Strictly wider, so of two equal runs the left one is kept. A band yields one core at
            // most; other solid runs in it go unreported, which costs some drawing but can't make
            // a picture wrong.
            if (e - x > best.x1 - best.x0) best.x0 = x, best.x1 = e;
            x = e;
        }
        // Bands whose best run is under 16 columns give no core, so opaqueParts() reports nothing
        // for those rows.
        if (best.x1 - best.x0 >= 16) cores.push_back(best);
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    return cores;
}

}  // namespace

// `alpha` is the factor the list worked out for the item and multiplies the colour's own: 128 at
// 0.5 gives 64. A result of 0 is what the drawing code takes as invisible.
SDL_Color toSdl(const Color& c, double alpha) {
    return {channel(c.r), channel(c.g), channel(c.b), channel(c.a * alpha)};
}

Renderer::Renderer(SDL_Renderer* r) : r_(r) {
    // A region costs its pixels and a little more: none is drawn twice, and
    // edges on a grid keep them few.
    damage_.setDisjoint(kRegionGrid);
    // Smooth scaling costs little on a GPU; the software renderer's smooth
    // rotation is several times slower than its plain one.
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r_, &info) == 0) {
        // More than the scale mode hangs on this flag: the exact rectangles of placedRect(), the
        // bands and the opaque cores are worked out for the software renderer alone, whose copies
        // and fills land on whole pixels.
        software_ = info.flags & SDL_RENDERER_SOFTWARE;
        if (!software_) scaleMode_ = SDL_ScaleModeLinear;
    }
}

Renderer::~Renderer() {
    // The caches own the textures while r_ belongs to the caller, so this must run while r_ is
    // still alive. The entries of textRefs_ share their textures with texts_ and are not walked
    // here, or a texture would be destroyed twice.
    for (auto& [path, p] : pictures_)
        if (p.tex) dropTexture(p.tex);
    for (auto& [key, t] : texts_)
        if (t->tex) dropTexture(t->tex);
    for (auto& [key, t] : pixelTextures_)
        if (t.pic.tex) dropTexture(t.pic.tex);
}

Affine Renderer::toOutput(const Affine& m) const {
    // Scales about the content's origin, then shifts: with scale 2 and offX 10, a tx of 5 lands at
    // 2 * 5 + 10 = 20. The offset itself is in output pixels and isn't scaled.
    const double s = view_.scale;
    return {m.a * s, m.b * s, m.c * s, m.d * s, m.tx * s + view_.offX, m.ty * s + view_.offY};
}

void Renderer::beginPass() {
    ++stats_.passes;
    if (log_) log_->pass();
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    // The clip and its remembered copy are reset together. setItemClip() skips the SDL call when
    // clipNow_ already equals the wanted clip, so a copy that differs from what SDL holds would
    // leave items drawn under the wrong clip.
    setClip(nullptr);
    clipNow_.reset();
}

void Renderer::endPass() {
    setClip(nullptr);
    clipNow_.reset();
}

// Textures unused for a while go; those the stage shows stay, drawn this frame or not.
void Renderer::sweep() {
    const uint64_t now = tick_;
    if (now % kSweepEvery != 0) return;
    // A still frame draws nothing and a region pass skips the items outside it, so what the stage
    // shows has to be marked as used here before the age tests below.
    for (const DrawItem& it : list_.items) {
        const DisplayObject& o = *it.obj;
        if (o.type == NodeType::Image) {
            const auto& img = static_cast<const ImageObject&>(o);
            if (img.pixels) {
                if (auto t = pixelTextures_.find(img.pixels.get()); t != pixelTextures_.end())
                    t->second.pic.lastUsed = now;
            } else if (Picture* p = findPicture(img)) {
                p->lastUsed = now;
            }
        } else if (o.type == NodeType::Text) {
            if (auto t = textRefs_.find(&o); t != textRefs_.end())
                for (auto& tex : t->second.tex)
                    if (tex) tex->lastUsed = now;
        }
    }
    // References go before texts. Each holds a share of its texture, and the loop below frees only
    // texts with a use_count() of 1, held by the map alone; in the other order the text of a
    // deleted object would last until a later sweep.
    for (auto it = textRefs_.begin(); it != textRefs_.end();)
        it = it->second.owner.expired() ? textRefs_.erase(it) : std::next(it);
    for (auto it = texts_.begin(); it != texts_.end();) {
        if (it->second.use_count() == 1 && it->second->lastUsed + kTextKeepPasses < now) {
            if (it->second->tex) dropTexture(it->second->tex);
            it = texts_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = pixelTextures_.begin(); it != pixelTextures_.end();) {
        // The map is keyed by the image's address, which can be given to a new image once the old
        // one is gone, so an entry without an owner is dropped at once, whatever its age.
        if (it->second.owner.expired() || it->second.pic.lastUsed + kPictureKeepPasses < now) {
            if (it->second.pic.tex) dropTexture(it->second.pic.tex);
            it = pixelTextures_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        // A failed entry holds no texture, only the time of a load that didn't work, so it is
        // forgotten sooner than a loaded picture.
        const uint64_t keep = it->second.failed ? kFailedRetryPasses : kPictureKeepPasses;
        if (it->second.lastUsed + keep < now) {
            if (it->second.tex) dropTexture(it->second.tex);
            it = pictures_.erase(it);
        } else {
            ++it;
        }
    }
}

bool Renderer::renderStage() {
    ++tick_;
    const Content& c = Content::get();
    view_ = {c.scale(), c.offsetX(), c.offsetY()};
    int w = 0, h = 0;
    // The size is that of whatever is drawn to now: a target texture if one is set, else the
    // output of the renderer itself. The regions below are cut for this size.
    if (SDL_Texture* target = SDL_GetRenderTarget(r_))
        SDL_QueryTexture(target, nullptr, nullptr, &w, &h);
    else
        SDL_GetRendererOutputSize(r_, &w, &h);
    list_.buildStage();
    // Needs both the new view and the new list. The callbacks of the update below index clipRects_
    // by each item's clip, so rectangles left from an earlier list would cut the wrong items or be
    // too few.
    clipRects(list_);
    // Pictures that did not load are tried again after a while, where they are.
    if (!failed_.empty() && failedAt_ + kFailedRetryPasses < tick_) {
        for (const PixelRect& r : failed_) damage_.invalidate(r);
        failed_.clear();
    }
    // Measuring already renders texts: measure() and placed() go through textTexture(), so a
    // text's box comes from the very texture drawn later. Picture files are only looked up at this
    // point; they are loaded when first drawn, or by stretched().
    Damage::Frame f = damage_.update(
        list_, PixelRect{0, 0, w, h}, viewKey(view_.scale, view_.offX, view_.offY),
        [this](const DrawItem& it) { return measure(it); }, [this](const DrawItem& it) { return placed(it); },
        [this](const DrawItem& now, const DrawItem& was, std::vector<PixelRect>& out) {
            return footprint(now, was, out);
        },
        [this](const DrawItem& it, std::vector<PixelRect>& out) { opaqueParts(it, out); });
    // With regions switched off, any change turns into a redraw of the whole output, while a frame
    // without changes stays a still one.
    if (!regions_ && !f.rects.empty()) f = {true, {PixelRect{0, 0, w, h}}, static_cast<long long>(w) * h};
    if (!f.full && !f.rects.empty()) keepStretchedWhole(f, PixelRect{0, 0, w, h});

    stats_.lastArea = f.area;
    stats_.lastRects = f.rects.size();
    // Nothing changed, so nothing is drawn, and the false tells the caller that there is nothing
    // to present. The caches are still swept, or they would not shrink while the stage stands
    // still.
    if (!f.full && f.rects.empty()) {
        ++stats_.stillFrames;
        sweep();
        return false;
    }
    beginPass();
    if (f.full) {
        ++stats_.fullPasses;
        SDL_SetRenderDrawColor(r_, 0, 0, 0, 255);
        SDL_RenderClear(r_);
        drawItems(list_, nullptr);
    } else {
        ++stats_.regionPasses;
        for (const PixelRect& pr : f.rects) {
            const SDL_Rect r{pr.x0, pr.y0, pr.x1 - pr.x0, pr.y1 - pr.y0};
            setItemClip(r);
            // Black under it, unless the first thing drawn there is an opaque picture over all of it.
            const DrawItem* first = nullptr;
            // Items are drawn in list order, so the first one meeting the region is the lowest. If
            // it doesn't cover all of the region with opaque pixels, the last frame would show
            // through its clear or missing parts, hence the black fill.
            for (const DrawItem& it : list_.items)
                if (it.box.intersects(pr)) {
                    first = &it;
                    break;
                }
            if (!first || !covers(*first, r)) {
                setFillColor(SDL_Color{0, 0, 0, 255});
                fillRect(SDL_FRect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
                                   static_cast<float>(r.h)});
            }
            drawItems(list_, &r);
        }
    }
    endPass();
    sweep();
    return true;
}

void Renderer::renderObject(const DisplayObject& obj, double originX, double originY) {
    ++tick_;
    // At scale 1, the point (originX, originY) of the object's space lands on output pixel (0, 0).
    // view_ and clipRects_ are overwritten here and not put back; a caller that goes on with the
    // stage's list must restore them, as captureObject() does.
    view_ = {1.0, -originX, -originY};
    one_.build({{&obj, 1.0, 0}});
    clipRects(one_);
    beginPass();
    drawItems(one_, nullptr);
    endPass();
    // Emptied at once, so the list keeps no item pointing at an object that may be gone by the
    // next call.
    one_.items.clear();
}

SDL_Surface* Renderer::captureObject(const DisplayObject& obj, double originX, double originY, int w, int h) {
    if (w <= 0 || h <= 0 || !SDL_RenderTargetSupported(r_)) return nullptr;
    SDL_Texture* target = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!target) return nullptr;
    SDL_Texture* previous = SDL_GetRenderTarget(r_);
    SDL_Surface* out = nullptr;
    // From here on the target has to be switched back whatever happens to the surface, so a failed
    // read frees `out` and still passes through the restore below.
    if (SDL_SetRenderTarget(r_, target) == 0) {
        const View saved = view_;
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(r_, 0, 0, 0, 255);
        SDL_RenderClear(r_);
        renderObject(obj, originX, originY);
        view_ = saved;
        out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        // Read before the target is switched back, as SDL_RenderReadPixels reads the current
        // target. The surface that results belongs to the caller.
        if (out && SDL_RenderReadPixels(r_, nullptr, SDL_PIXELFORMAT_ARGB8888, out->pixels, out->pitch) != 0) {
            SDL_FreeSurface(out);
            out = nullptr;
        }
        SDL_SetRenderTarget(r_, previous);
    }
    SDL_DestroyTexture(target);
    // The clips of the stage's list were in its own view.
    clipRects(list_);
    return out;
}

// The whole-pixel rectangle the software renderer writes for an item, or nullopt where that isn't
// one plain copy or fill: rotated or mirrored, stroked, embossed, or a rounded shape. measure(),
// placed(), covers(), stretched() and opaqueParts() all build on it, so it must size items just as
// drawing does.
std::optional<SDL_Rect> Renderer::placedRect(const DrawItem& it) {
    if (!software_) return std::nullopt;
    const DisplayObject& o = *it.obj;
    const Affine m = toOutput(it.m);
    if (!(nearZero(m.b) && nearZero(m.c) && m.a > 0 && m.d > 0)) return std::nullopt;
    double w = o.width, h = o.height;
    if (o.type == NodeType::Text) {
        const auto& t = static_cast<const TextObject&>(o);
        const SDL_Color col = toSdl(o.fill, it.alpha);
        if (col.a == 0 || t.embossed) return std::nullopt;
        TextTexture* tex = textTexture(t, col, 0);
        if (!tex || !tex->tex) return std::nullopt;
        // As drawText sizes it.
        double th = tex->h / tex->scale;
        if (t.boxHeight > 0) th = std::min(th, t.boxHeight);
        const int srcH = std::min(tex->h, static_cast<int>(std::ceil(th * tex->scale)));
        w = tex->w / tex->scale;
        h = srcH / tex->scale;
    } else if (o.type == NodeType::Rect) {
        if (o.strokeWidth > 0 && toSdl(o.stroke, it.alpha).a > 0) return std::nullopt;  // a stroke is triangles
    } else if (o.type != NodeType::Image) {
        return std::nullopt;
    }
    // The software renderer's copies and fills take the whole part of each float.
    const SDL_FRect f{static_cast<float>(m.tx), static_cast<float>(m.ty), static_cast<float>(m.a * w),
                      static_cast<float>(m.d * h)};
    // Position and size are cut separately: x = 10.7 with a width of 20.9 becomes 10 and 20,
    // covering columns 10 to 29, not the 10 to 31 that the exact edges touch.
    SDL_Rect r{static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.w), static_cast<int>(f.h)};
    if (o.type == NodeType::Rect) r.w = std::max(r.w, 1), r.h = std::max(r.h, 1);
    return r;
}

uint64_t Renderer::placed(const DrawItem& it) {
    const auto r = placedRect(it);
    if (!r) return 0;
    // Built from the cut pixels and not from the matrix, so a move from x = 10.2 to x = 10.7
    // leaves the key as it was. The chain starts at 1 because 0 is the answer for an item without
    // an exact place.
    return mixKey(mixKey(mixKey(mixKey(1, static_cast<uint32_t>(r->x)), static_cast<uint32_t>(r->y)),
                         static_cast<uint32_t>(r->w)),
                  static_cast<uint32_t>(r->h));
}

bool Renderer::covers(const DrawItem& it, const SDL_Rect& r) {
    // Answers true only when drawing the item replaces every pixel of `r`; each doubt gives false,
    // which costs one black fill. It needs the blend-free copy, a picture without clear pixels and
    // an untinted colour, since a tint makes drawImage() blend. Images drawn from memory are
    // refused because their opacity isn't examined.
    if (!copyOpaque_ || it.obj->type != NodeType::Image || it.alpha < 1) return false;
    const auto& img = static_cast<const ImageObject&>(*it.obj);
    const Color& c = img.fill;
    if (img.pixels || channel(c.r) != 255 || channel(c.g) != 255 || channel(c.b) != 255 || channel(c.a) != 255)
        return false;
    Picture* p = findPicture(img);
    if (!p || !p->tex || !p->opaque) return false;
    const auto at = placedRect(it);
    if (!at || at->x > r.x || at->y > r.y || at->x + at->w < r.x + r.w || at->y + at->h < r.y + r.h) return false;
    // A picture large enough may still be cut by its group, so the clip has to hold the whole
    // region too. A clip without a rectangle shows nothing and so covers nothing.
    if (it.clip < 0) return true;
    const auto& clip = clipRects_[static_cast<size_t>(it.clip)];
    return clip && clip->x <= r.x && clip->y <= r.y && clip->x + clip->w >= r.x + r.w && clip->y + clip->h >= r.y + r.h;
}

bool Renderer::stretched(const DrawItem& it) {
    if (!software_) return false;
    const auto r = placedRect(it);
    if (!r) return false;
    const DisplayObject& o = *it.obj;
    if (o.type == NodeType::Image) {
        const auto& img = static_cast<const ImageObject&>(o);
        const Picture* p = img.pixels ? pixelPicture(img) : picture(img);  // one new on the stage loads now
        // Compared with the texture's own size: a picture of 200 x 100 placed as 200 x 100 is
        // copied pixel for pixel and can be cut anywhere, while one placed as 300 x 150 is scaled
        // and must be kept whole.
        return p && p->tex && (r->w != p->w || r->h != p->h);
    }
    if (o.type == NodeType::Text) {
        const auto& t = static_cast<const TextObject&>(o);
        const TextTexture* tex = textTexture(t, toSdl(o.fill, it.alpha), 0);
        if (!tex || !tex->tex) return false;
        double th = tex->h / tex->scale;
        if (t.boxHeight > 0) th = std::min(th, t.boxHeight);
        return r->w != tex->w || r->h != std::min(tex->h, static_cast<int>(std::ceil(th * tex->scale)));
    }
    return false;
}

void Renderer::keepStretchedWhole(Damage::Frame& f, const PixelRect& output) {
    // Regions drawn after the others, none overlapping another, each holding
    // whole every stretched item any region touches.
    std::vector<PixelRect> wholes;
    // True only if one single region holds the whole box; a box spread over two neighbours doesn't
    // count, since each would draw its part separately.
    auto within = [&](const PixelRect& box) {
        return std::any_of(wholes.begin(), wholes.end(), [&](const PixelRect& w) { return w.intersect(box) == box; });
    };
    auto touches = [&](const PixelRect& box) {
        auto hit = [&](const PixelRect& r) { return r.intersects(box); };
        return std::any_of(f.rects.begin(), f.rects.end(), hit) || std::any_of(wholes.begin(), wholes.end(), hit);
    };
    // Repeated until a round adds nothing, because a region that grew can touch further stretched
    // items. With items at columns 0 to 100 and 90 to 200 and damage at 10 to 20, the first
    // becomes whole, the second touches it, and both end in one region from 0 to 200.
    for (bool grown = true; grown;) {
        grown = false;
        for (const DrawItem& it : list_.items) {
            if (it.box.empty() || within(it.box) || !touches(it.box) || !stretched(it)) continue;
            PixelRect w = it.box;
            for (size_t k = 0; k < wholes.size();) {
                if (wholes[k].intersects(w)) {
                    w = w.unite(wholes[k]);
                    wholes.erase(wholes.begin() + static_cast<std::ptrdiff_t>(k));
                    // The united rectangle is larger than the one tested so far and may meet
                    // regions already passed, so the search starts over. This keeps the entries of
                    // `wholes` from overlapping one another.
                    k = 0;
                } else {
                    ++k;
                }
            }
            wholes.push_back(w);
            grown = true;
        }
    }
    for (const PixelRect& w : wholes) {
        f.rects.push_back(w);
        f.area += w.area();
    }
    // Above 60 per cent of the output one full pass takes over: on 1000 x 1000 pixels that is any
    // area over 600000. The sum counts pixels twice where a whole region lies over an earlier one,
    // as those are drawn twice.
    if (f.area * 10 > output.area() * 6) f = {true, {output}, output.area()};
}

void Renderer::opaqueParts(const DrawItem& it, std::vector<PixelRect>& out) {
    if (!software_ || it.obj->type != NodeType::Image || it.alpha < 1 || it.box.empty()) return;
    const auto& img = static_cast<const ImageObject&>(*it.obj);
    // Tinted or faded pictures report nothing: with an alpha under 255 what lies beneath shows
    // through even where the picture itself is solid.
    if (img.pixels || toSdl(img.fill, it.alpha).a != 255) return;
    const Picture* p = findPicture(img);
    if (!p || !p->tex || p->cores.empty() || p->w <= 0 || p->h <= 0) return;
    const auto at = placedRect(it);
    if (!at || at->w <= 0 || at->h <= 0) return;
    const bool exact = at->w == p->w && at->h == p->h;
    for (const Band& c : p->cores) {
        PixelRect r{at->x + c.x0, at->y + c.y0, at->x + c.x1, at->y + c.y1};
        if (!exact) {  // stretched: whole output pixels inside the core, a pixel in from its edges
            const double sx = static_cast<double>(at->w) / p->w, sy = static_cast<double>(at->h) / p->h;
            // A picture 200 wide placed 300 wide has sx = 1.5, so a core of columns 10 to 50
            // becomes ceil(15) + 1 = 16 to floor(75) - 1 = 74. The pixel given up on each side
            // keeps rounding in the scaling from claiming an edge pixel that isn't opaque. Thin
            // cores may turn empty and are dropped below.
            r = {at->x + static_cast<int>(std::ceil(c.x0 * sx)) + 1, at->y + static_cast<int>(std::ceil(c.y0 * sy)) + 1,
                 at->x + static_cast<int>(std::floor(c.x1 * sx)) - 1,
                 at->y + static_cast<int>(std::floor(c.y1 * sy)) - 1};
        }
        r = r.intersect(it.box);  // its clip with it
        if (!r.empty()) out.push_back(r);
    }
}

bool Renderer::footprint(const DrawItem& now, const DrawItem& was, std::vector<PixelRect>& out) {
    // The software renderer's nearest scaling puts a clear pixel nowhere but where it was.
    if (!software_ || now.obj->type != NodeType::Image) return false;
    const auto& img = static_cast<const ImageObject&>(*now.obj);
    if (img.pixels) return false;
    const Picture* p = findPicture(img);
    if (!p || !p->tex || p->bands.empty() || p->w <= 0 || p->h <= 0) return false;
    const Affine ms[2] = {toOutput(was.m), toOutput(now.m)};
    for (const Affine& m : ms)
        if (!(nearZero(m.b) && nearZero(m.c) && m.a > 0 && m.d > 0)) return false;
    // Picture pixels -> local units (it is drawn over its width and height).
    const double sx = img.width / p->w, sy = img.height / p->h;
    // Both places count: the bands where the picture was have to be repainted with what lies under
    // them, and the bands where it is now have to be drawn. Each is cut to the box its item had at
    // that time.
    for (int k = 0; k < 2; ++k) {
        const DrawItem& d = k == 0 ? was : now;
        for (const Band& b : p->bands) {
            const PixelRect r = pixelBox(ms[k], b.x0 * sx, b.y0 * sy, b.x1 * sx, b.y1 * sy, 1).intersect(d.box);
            if (!r.empty()) out.push_back(r);
        }
    }
    return true;
}

// A group's clip as the output's whole pixels around it, inside its parent's.
void Renderer::clipRects(const DisplayList& l) {
    // An entry left at nullopt means that nothing under that clip shows; that differs from an item
    // with a negative clip index, which isn't clipped at all. Parents must come before their
    // children in the list, since a child reads its parent's finished rectangle.
    clipRects_.assign(l.clips.size(), std::nullopt);
    for (size_t i = 0; i < l.clips.size(); ++i) {
        const ClipNode& n = l.clips[i];
        const Affine m = toOutput(n.m);
        const Bounds& b = n.local;
        SDL_FPoint p[4] = {apply(m, b.xMin, b.yMin), apply(m, b.xMax, b.yMin), apply(m, b.xMax, b.yMax),
                           apply(m, b.xMin, b.yMax)};
        float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const auto& q : p) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        // Rounded outwards: edges at 10.3 and 20.2 give x = 10 and a width of 21 - 10 = 11. A
        // rotated clip is widened to the upright box around its four corners.
        SDL_Rect want{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), 0, 0};
        want.w = static_cast<int>(std::ceil(x1)) - want.x;
        want.h = static_cast<int>(std::ceil(y1)) - want.y;
        if (n.parent >= 0) {
            const auto& outer = clipRects_[static_cast<size_t>(n.parent)];
            SDL_Rect both;
            if (!outer || !SDL_IntersectRect(&*outer, &want, &both)) continue;  // nothing of it shows
            want = both;
        }
        if (want.w <= 0 || want.h <= 0) continue;
        clipRects_[i] = want;
    }
}

void Renderer::setItemClip(const std::optional<SDL_Rect>& r) {
    if (clipNow_.has_value() == r.has_value() && (!r || SDL_RectEquals(&*clipNow_, &*r))) return;
    clipNow_ = r;
    setClip(r ? &*r : nullptr);
}

void Renderer::drawItems(const DisplayList& l, const SDL_Rect* within) {
    for (const DrawItem& it : l.items) {
        std::optional<SDL_Rect> clip;
        if (it.clip >= 0) {
            clip = clipRects_[static_cast<size_t>(it.clip)];
            if (!clip) continue;
        }
        if (within) {
            const PixelRect w{within->x, within->y, within->x + within->w, within->y + within->h};
            // The region test reads the boxes set for this frame. Without a region the items
            // aren't chosen by box, so renderObject() can draw a list that the damage tracker has
            // never seen.
            if (!it.box.intersects(w)) continue;
            SDL_Rect both;
            if (clip) {
                if (!SDL_IntersectRect(&*clip, within, &both)) continue;
                clip = both;
            } else {
                clip = *within;
            }
        }
        setItemClip(clip);
        drawItem(it);
    }
}

void Renderer::drawItem(const DrawItem& it) {
    const DisplayObject& o = *it.obj;
    const Affine m = toOutput(it.m);
    switch (o.type) {
        case NodeType::Image:
            // drawImage() returns false when there is no picture to draw, and the box is kept for
            // a later try. Items without a box are left out, as there would be no pixels to make
            // dirty.
            if (!drawImage(static_cast<const ImageObject&>(o), m, it.alpha) && !it.box.empty()) {
                if (failed_.empty()) failedAt_ = tick_;
                // Keeps the list bounded: at 64 entries all boxes are merged into the one around
                // them, which may later repaint more than needed but loses no failed place.
                if (failed_.size() >= 64) {
                    PixelRect all;
                    for (const PixelRect& r : failed_) all = all.unite(r);
                    failed_ = {all};
                }
                failed_.push_back(it.box);
            }
            break;
        case NodeType::Text:
            drawText(static_cast<const TextObject&>(o), m, it.alpha);
            break;
        case NodeType::Group:
            break;
        default:
            drawShape(o, m, it.alpha);
            break;
    }
}

// The output pixels an item may touch: its box (a text as its texture sets
// it, with the emboss a unit above and below; a stroke half outside), one
// pixel of soft rim and one of rounding around it, inside its clip.
PixelRect Renderer::measure(const DrawItem& it) {
    const DisplayObject& o = *it.obj;
    double x0 = 0, y0 = 0, x1 = o.width, y1 = o.height;
    if (o.type == NodeType::Text) {
        const auto& t = static_cast<const TextObject&>(o);
        const SDL_Color col = toSdl(o.fill, it.alpha);
        // An empty box, in step with drawText(), which draws nothing either for a text without
        // opacity or without a texture.
        if (col.a == 0) return {};
        TextTexture* tex = textTexture(t, col, 0);
        if (!tex || !tex->tex) return {};
        x1 = tex->w / tex->scale;
        y1 = tex->h / tex->scale;
        if (t.boxHeight > 0) y1 = std::min(y1, t.boxHeight);
        if (t.embossed) y0 = -1, y1 += 1;
    } else if (o.type != NodeType::Image) {
        // Added whether or not the stroke's colour can be seen, so the box may be larger than what
        // is drawn. That is harmless; a box too small would leave old pixels behind.
        const double hw = o.strokeWidth > 0 ? o.strokeWidth / 2 : 0;
        x0 = y0 = -hw;
        x1 += hw;
        y1 += hw;
    }
    PixelRect r = pixelBox(toOutput(it.m), x0, y0, x1, y1, 2);
    // A software copy or fill touches its whole-pixel rectangle and nothing else.
    if (const auto at = placedRect(it)) r = PixelRect{at->x, at->y, at->x + at->w, at->y + at->h};
    if (it.clip >= 0) {
        const auto& c = clipRects_[static_cast<size_t>(it.clip)];
        if (!c) return {};
        r = r.intersect(PixelRect{c->x, c->y, c->x + c->w, c->y + c->h});
    }
    return r;
}

// Outline points with `segs` steps a corner (0: as many as the radius needs).
void Renderer::outlineRoundedRect(const Affine& m, double x0, double y0, double w, double h, double r, int segs) {
    outline_.clear();
    // A radius over half the shorter side would make the arcs cross. At exactly half, neighbouring
    // arcs meet in one point, which fillOutline() merges.
    r = std::clamp(r, 0.0, std::min(w, h) / 2);
    if (r <= 0) {
        outline_.push_back(apply(m, x0, y0));
        outline_.push_back(apply(m, x0 + w, y0));
        outline_.push_back(apply(m, x0 + w, y0 + h));
        outline_.push_back(apply(m, x0, y0 + h));
        return;
    }
    if (segs <= 0) segs = arcSegments(m, r);
    const double cx[4] = {x0 + r, x0 + w - r, x0 + w - r, x0 + r};
    const double cy[4] = {y0 + r, y0 + r, y0 + h - r, y0 + h - r};
    for (int corner = 0; corner < 4; ++corner) {
        // Angles run from the left end of the top left arc, and y points down, so the points go
        // clockwise on screen: top left, top right, bottom right, bottom left. Each arc includes
        // both ends, which makes 4 * (segs + 1) points; 3 steps give 16.
        const double start = M_PI * (1.0 + 0.5 * corner);
        for (int i = 0; i <= segs; ++i) {
            const double t = start + (M_PI / 2) * i / segs;
            outline_.push_back(apply(m, cx[corner] + r * std::cos(t), cy[corner] + r * std::sin(t)));
        }
    }
}

// Fills the convex outline in outline_ with a one-pixel fading fringe.
void Renderer::fillOutline(SDL_Color c) {
    // Drop points that coincide (arcs meeting on a side of length 0).
    std::vector<SDL_FPoint>& p = outline_;
    // The lengths of the edges are divisors further down, so two neighbours on the same spot would
    // divide by zero. The loop after this one does the same for the last point against the first,
    // as the outline is closed.
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (k > 0 && std::fabs(p[i].x - p[k - 1].x) < 0.01f && std::fabs(p[i].y - p[k - 1].y) < 0.01f) continue;
        p[k++] = p[i];
    }
    p.resize(k);
    while (p.size() > 2 && std::fabs(p.back().x - p.front().x) < 0.01f && std::fabs(p.back().y - p.front().y) < 0.01f)
        p.pop_back();
    const size_t n = p.size();
    if (n < 3) return;
    // The sum is twice the signed area, and its sign tells which way round the points go. A
    // mirrored matrix reverses them; without `sign` the normals would then point inwards and the
    // fading rim would lie inside the shape.
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    if (std::fabs(area) < 0.02) return;
    const double sign = area > 0 ? 1.0 : -1.0;

    verts_.clear();
    indices_.clear();
    SDL_Color clear = c;
    clear.a = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& prev = p[(i + n - 1) % n];
        const auto& cur = p[i];
        const auto& next = p[(i + 1) % n];
        double e1x = cur.x - prev.x, e1y = cur.y - prev.y;
        double e2x = next.x - cur.x, e2y = next.y - cur.y;
        const double l1 = std::hypot(e1x, e1y), l2 = std::hypot(e2x, e2y);
        double n1x = sign * e1y / l1, n1y = -sign * e1x / l1;
        double n2x = sign * e2y / l2, n2y = -sign * e2x / l2;
        double mx = n1x + n2x, my = n1y + n2y;
        // The sum of the unit normals divided by 1 + n1 . n2 moves both adjoining edges out by
        // exactly 1. At a right angle with normals (-1, 0) and (0, -1) the divisor is 1 and the
        // offset (-1, -1); halved, the corner moves half a pixel along each axis.
        const double dot = 1 + n1x * n2x + n1y * n2y;
        // At a sharp tip the divisor nears 0 and the offset would shoot far out of the shape.
        // Below 0.2 the normal of the next edge alone is used, which limits the halved offset to
        // about 1.6 pixels.
        if (dot < 0.2) {
            mx = n2x, my = n2y;
        } else {
            mx /= dot, my /= dot;
        }
        const float hx = static_cast<float>(mx * 0.5), hy = static_cast<float>(my * 0.5);
        verts_.push_back({{cur.x - hx, cur.y - hy}, c, {0, 0}});      // inner: 2i
        verts_.push_back({{cur.x + hx, cur.y + hy}, clear, {0, 0}});  // outer: 2i+1
    }
    // Zigzag between the two sides: thin slices across the shape, whose
    // bounding boxes the software rasteriser walks quickly (a fan from one
    // corner gives long triangles that each cover most of the shape's box).
    for (size_t a = 0, b = n - 1, left = 1; b - a >= 2; left ^= 1) {
        // For 6 points this gives (0, 1, 5), (1, 4, 5), (1, 2, 4) and (2, 3, 4): always n - 2
        // triangles. It works because the outline is convex. The indices are doubled, as the inner
        // points sit at the even places.
        if (left) {
            indices_.insert(indices_.end(),
                            {static_cast<int>(2 * a), static_cast<int>(2 * (a + 1)), static_cast<int>(2 * b)});
            ++a;
        } else {
            indices_.insert(indices_.end(),
                            {static_cast<int>(2 * a), static_cast<int>(2 * (b - 1)), static_cast<int>(2 * b)});
            --b;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        // Two triangles join each inner and outer pair to the next pair, from the full colour to
        // clear; the modulo closes the ring at the last point.
        const int a = static_cast<int>(2 * i), b = static_cast<int>(2 * ((i + 1) % n));
        indices_.insert(indices_.end(), {a, a + 1, b + 1, a, b + 1, b});
    }
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);  // the rims fade out
    geometry(nullptr, verts_.data(), static_cast<int>(verts_.size()), indices_.data(),
             static_cast<int>(indices_.size()));
}

// Upright rounded rectangles and circles: the body as three pixel-aligned
// rectangles (the software renderer fills those fastest), the corners as
// quarter discs with a soft rim.
void Renderer::fillAlignedRoundedRect(const Affine& m, double w, double h, double r, SDL_Color c) {
    r = std::clamp(r, 0.0, std::min(w, h) / 2);
    const double X0 = m.tx, Y0 = m.ty, X1 = m.tx + m.a * w, Y1 = m.ty + m.d * h;
    const double rx = r * m.a, ry = r * m.d;
    const int xa = static_cast<int>(std::lround(X0)), xd = static_cast<int>(std::lround(X1));
    const int ya = static_cast<int>(std::lround(Y0)), yd = static_cast<int>(std::lround(Y1));
    const int xb = static_cast<int>(std::lround(X0 + rx)), xc = static_cast<int>(std::lround(X1 - rx));
    const int yb = static_cast<int>(std::lround(Y0 + ry)), yc = static_cast<int>(std::lround(Y1 - ry));
    setFillColor(c);
    // The pieces share edges but no pixel: a column of full height between the arcs, then a strip
    // on each side between upper and lower corner. An overlap would blend a translucent colour
    // twice and show as a darker band.
    SDL_Rect body[3] = {{xb, ya, xc - xb, yd - ya}, {xa, yb, xb - xa, yc - yb}, {xc, yb, xd - xc, yc - yb}};
    for (const SDL_Rect& b : body)
        if (b.w > 0 && b.h > 0)
            fillRect(SDL_FRect{static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.w),
                               static_cast<float>(b.h)});
    if (rx <= 0 || ry <= 0) return;

    const int segs = arcSegments(m, r);
    // From a radius of one pixel up, ex is 1, and the colour fades from half a pixel inside the
    // arc to half a pixel outside. A radius of 0.4 gives ex = 0.4, a rim from 0.2 to 0.6, so the
    // inner side doesn't fall below 0.
    const double ex = rx / std::max(1.0, rx), ey = ry / std::max(1.0, ry);  // half a pixel of rim, in radii
    SDL_Color clear = c;
    clear.a = 0;
    verts_.clear();
    indices_.clear();
    const double cx[4] = {static_cast<double>(xb), static_cast<double>(xc), static_cast<double>(xc),
                          static_cast<double>(xb)};
    const double cy[4] = {static_cast<double>(yb), static_cast<double>(yb), static_cast<double>(yc),
                          static_cast<double>(yc)};
    // Centres sit on the rounded grid of the body so that no gap opens between them, while each
    // radius reaches to the unrounded edge. With X0 = 10.3 and rx = 8 the centre is at 18 and the
    // radius 7.7, so the arc still ends at 10.3.
    const double rrx[4] = {xb - X0, X1 - xc, X1 - xc, xb - X0};
    const double rry[4] = {yb - Y0, yb - Y0, Y1 - yc, Y1 - yc};
    for (int k = 0; k < 4; ++k) {
        const int centre = static_cast<int>(verts_.size());
        verts_.push_back({{static_cast<float>(cx[k]), static_cast<float>(cy[k])}, c, {0, 0}});
        const double start = M_PI * (1.0 + 0.5 * k);
        for (int i = 0; i <= segs; ++i) {
            const double t = start + (M_PI / 2) * i / segs;
            const double ux = std::cos(t), uy = std::sin(t);
            const double inX = std::max(rrx[k] - 0.5 * ex, 0.0), inY = std::max(rry[k] - 0.5 * ey, 0.0);
            verts_.push_back({{static_cast<float>(cx[k] + inX * ux), static_cast<float>(cy[k] + inY * uy)}, c, {0, 0}});
            verts_.push_back({{static_cast<float>(cx[k] + (rrx[k] + 0.5 * ex) * ux),
                               static_cast<float>(cy[k] + (rry[k] + 0.5 * ey) * uy)},
                              clear,
                              {0, 0}});
        }
        for (int i = 0; i < segs; ++i) {
            // After its centre each corner stores pairs of inner and outer points, so step i
            // begins at centre + 1 + 2 * i. Every step adds one slice of the disc and two
            // triangles of rim.
            const int in0 = centre + 1 + 2 * i, out0 = in0 + 1, in1 = in0 + 2, out1 = in0 + 3;
            indices_.insert(indices_.end(), {centre, in0, in1, in0, out0, out1, in0, out1, in1});
        }
    }
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);  // the rims fade out
    geometry(nullptr, verts_.data(), static_cast<int>(verts_.size()), indices_.data(),
             static_cast<int>(indices_.size()));
}

void Renderer::fillRect(const SDL_FRect& r) {
    SDL_RenderFillRectF(r_, &r);
    // The rectangle is filled with the colour and blend mode set beforehand, so the log reads both
    // back from the renderer; setFillColor() has to come before each fill of a new colour.
    if (log_) {
        SDL_Color c;
        SDL_BlendMode mode;
        SDL_GetRenderDrawColor(r_, &c.r, &c.g, &c.b, &c.a);
        SDL_GetRenderDrawBlendMode(r_, &mode);
        log_->fill(r, c, mode);
    }
}

void Renderer::geometry(SDL_Texture* tex, const SDL_Vertex* v, int nv, const int* idx, int ni) {
    SDL_RenderGeometry(r_, tex, v, nv, idx, ni);
    if (log_) log_->geometry(tex, v, nv, idx, ni);
}

void Renderer::setClip(const SDL_Rect* r) {
    SDL_RenderSetClipRect(r_, r);
    if (log_) log_->clip(r);
}

void Renderer::dropTexture(SDL_Texture* tex) {
    // Logged first, while the pointer still names this texture; once it is destroyed, SDL may hand
    // out the same address for a new one.
    if (log_) log_->dropped(tex);
    SDL_DestroyTexture(tex);
}

// Rectangle fills: an opaque colour is written, not blended.
void Renderer::setFillColor(SDL_Color c) {
    SDL_SetRenderDrawBlendMode(r_, c.a == 255 && copyOpaque_ ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r_, c.r, c.g, c.b, c.a);
}

void Renderer::strokeOutlines(const std::vector<SDL_FPoint>& outer, const std::vector<SDL_FPoint>& inner, SDL_Color c) {
    // Points are joined by index, so both outlines must start at the same corner, run the same way
    // and have the same number of points, or the band would twist. Unlike the rims of the fills,
    // both sides carry the full colour.
    const size_t n = std::min(outer.size(), inner.size());
    if (n < 3) return;
    verts_.clear();
    indices_.clear();
    for (size_t i = 0; i < n; ++i) {
        verts_.push_back({outer[i], c, {0, 0}});
        verts_.push_back({inner[i], c, {0, 0}});
    }
    for (size_t i = 0; i < n; ++i) {
        const int a = static_cast<int>(2 * i), b = static_cast<int>(2 * ((i + 1) % n));
        indices_.insert(indices_.end(), {a, a + 1, b + 1, a, b + 1, b});
    }
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);  // the rims fade out
    geometry(nullptr, verts_.data(), static_cast<int>(verts_.size()), indices_.data(),
             static_cast<int>(indices_.size()));
}

void Renderer::drawShape(const DisplayObject& o, const Affine& m, double alpha) {
    const double w = o.width, h = o.height;
    if (w <= 0 || h <= 0) return;
    double radius = 0;
    if (o.type == NodeType::RoundedRect) radius = static_cast<const RoundedRectObject&>(o).cornerRadius;
    // Half the shorter side, so a circle object of 100 x 60 gets a radius of 30 and comes out as a
    // bar with round ends, not as an ellipse.
    if (o.type == NodeType::Circle) radius = std::min(w, h) / 2;

    const SDL_Color fill = toSdl(o.fill, alpha);
    if (fill.a > 0) {
        // Upright shapes go to plain fills, with the corners added where there is a radius; a
        // rotated, mirrored or sheared one is filled as a general outline. The upright rounded
        // path snaps its body to pixels, which the outline doesn't do.
        if (radius <= 0 && nearZero(m.b) && nearZero(m.c) && m.a > 0 && m.d > 0) {
            const SDL_FRect rect{static_cast<float>(m.tx), static_cast<float>(m.ty), static_cast<float>(m.a * w),
                                 static_cast<float>(m.d * h)};
            setFillColor(fill);
            fillRect(rect);
        } else if (nearZero(m.b) && nearZero(m.c) && m.a > 0 && m.d > 0) {
            fillAlignedRoundedRect(m, w, h, radius, fill);
        } else {
            outlineRoundedRect(m, 0, 0, w, h, radius);
            fillOutline(fill);
        }
    }
    const SDL_Color stroke = toSdl(o.stroke, alpha);
    if (o.strokeWidth > 0 && stroke.a > 0) {
        // Centred on the edge, as wide as strokeWidth.
        const double hw = o.strokeWidth / 2;
        // The two sides of the stroke meet and leave no hole: a width of 10 with a stroke of 10
        // has 10 - 2 * 5 = 0 left. The inner outline would be empty or inside out, so the whole
        // outer shape is filled instead.
        if (w - 2 * hw <= 0 || h - 2 * hw <= 0) {
            outlineRoundedRect(m, -hw, -hw, w + 2 * hw, h + 2 * hw, radius > 0 ? radius + hw : 0);
            fillOutline(stroke);
            return;
        }
        const double rOuter = radius > 0 ? radius + hw : 0;
        outlineRoundedRect(m, -hw, -hw, w + 2 * hw, h + 2 * hw, rOuter);
        // outlineRoundedRect() writes into outline_ each time, so the outer points must be copied
        // out before the inner ones are made. assign() keeps the vector's memory from one frame to
        // the next.
        strokeOuter_.assign(outline_.begin(), outline_.end());
        // The inner outline must have as many points as the outer one.
        if (rOuter > 0) {
            // A radius of 0 would take the square path with 4 points and break the pairing with
            // the outer arcs. With a radius of 2 and a stroke of 6 the outer radius is 5 and the
            // inner would be -1; the tiny value gives a corner that looks sharp but has all its
            // points.
            const double rInner = std::max(radius - hw, 1e-3);
            outlineRoundedRect(m, hw, hw, w - 2 * hw, h - 2 * hw, rInner, arcSegments(m, rOuter));
        } else {
            outlineRoundedRect(m, hw, hw, w - 2 * hw, h - 2 * hw, 0);
        }
        strokeOutlines(strokeOuter_, outline_, stroke);
    }
}

void Renderer::drawTexture(SDL_Texture* tex, int texW, int texH, double w, double h, const Affine& m,
                           const SDL_Rect* src, bool opaque) {
    if (w <= 0 || h <= 0 || texW <= 0 || texH <= 0) return;
    // Three ways, from cheap to general: an upright copy, a rotated copy when the axes are still
    // at right angles, and two textured triangles for the rest. Only the first may skip blending.
    if (nearZero(m.b) && nearZero(m.c) && m.a > 0 && m.d > 0) {
        const SDL_FRect dst{static_cast<float>(m.tx), static_cast<float>(m.ty), static_cast<float>(m.a * w),
                            static_cast<float>(m.d * h)};
        // Rotated copies stay blended: their corners are clear.
        SDL_SetTextureBlendMode(tex, opaque && copyOpaque_ ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_RenderCopyF(r_, tex, src, &dst);
        if (log_) log_->copy(tex, src, dst, 0, SDL_FLIP_NONE);
        return;
    }
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    const double sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
    if (sx < 1e-9 || sy < 1e-9) return;
    // The dot product of the transformed axes is 0 when they are perpendicular. The limit grows
    // with both lengths, so the test means the same angle at every scale.
    if (std::fabs(m.a * m.c + m.b * m.d) < 1e-6 * sx * sy) {
        // Rotation and scale (maybe mirrored): one rotated copy.
        const double W = w * sx, H = h * sy;
        // SDL turns the copy about the middle of `dst` when no centre is given, so the unrotated
        // rectangle is laid around the point where the texture's middle lands.
        const SDL_FPoint c = apply(m, w / 2, h / 2);
        const SDL_FRect dst{static_cast<float>(c.x - W / 2), static_cast<float>(c.y - H / 2), static_cast<float>(W),
                            static_cast<float>(H)};
        // Taken from the y axis because the mirroring is done as a horizontal flip, which leaves
        // that axis alone. A quarter turn has c = -1, d = 0 and gives atan2(1, 0) = 90 degrees. A
        // vertical flip, d = -1, comes out as a half turn plus the horizontal flip.
        const double angle = std::atan2(-m.c, m.d) * 180.0 / M_PI;
        const bool mirrored = m.a * m.d - m.b * m.c < 0;
        const SDL_RendererFlip flip = mirrored ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE;
        SDL_RenderCopyExF(r_, tex, src, &dst, angle, nullptr, flip);
        if (log_) log_->copy(tex, src, dst, angle, flip);
        return;
    }
    // Sheared (rotated inside a non-uniformly scaled parent): textured quad.
    const SDL_Rect full{0, 0, texW, texH};
    const SDL_Rect& s = src ? *src : full;
    const float u0 = static_cast<float>(s.x) / texW, v0 = static_cast<float>(s.y) / texH;
    const float u1 = static_cast<float>(s.x + s.w) / texW, v1 = static_cast<float>(s.y + s.h) / texH;
    // SDL_RenderGeometry ignores the texture's colour and alpha modulation, so the tint set by the
    // caller is read back and handed over in the vertices.
    Uint8 cr = 255, cg = 255, cb = 255, ca = 255;
    SDL_GetTextureColorMod(tex, &cr, &cg, &cb);
    SDL_GetTextureAlphaMod(tex, &ca);
    const SDL_Color col{cr, cg, cb, ca};
    SDL_Vertex v[4] = {{apply(m, 0, 0), col, {u0, v0}},
                       {apply(m, w, 0), col, {u1, v0}},
                       {apply(m, w, h), col, {u1, v1}},
                       {apply(m, 0, h), col, {u0, v1}}};
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    geometry(tex, v, 4, idx, 6);
}

Renderer::Picture* Renderer::findPicture(const ImageObject& o) {
    // Looks up without loading and without renewing lastUsed. The entry may be one of a failed
    // load, so callers that need the picture test `tex` as well.
    auto it = o.resolvedPath.empty() ? pictures_.find(Files::get().resolve(o.baseDir, o.path))
                                     : pictures_.find(o.resolvedPath);
    return it == pictures_.end() ? nullptr : &it->second;
}

Renderer::Picture* Renderer::picture(const ImageObject& o) {
    // Looked up by the object's own path, copied only to keep a new one.
    std::string resolved;
    if (o.resolvedPath.empty()) resolved = Files::get().resolve(o.baseDir, o.path);
    const std::string& path = o.resolvedPath.empty() ? resolved : o.resolvedPath;
    auto it = pictures_.find(path);
    // A file that failed to load is tried again after a while (it may be a download).
    if (it != pictures_.end() && it->second.failed && it->second.lastUsed + kFailedRetryPasses < tick_) {
        // Erased without dropTexture(), as a failed entry has no texture.
        pictures_.erase(it);
        it = pictures_.end();
    }
    if (it == pictures_.end()) {
        Picture p;
        if (SDL_Surface* surf = IMG_Load(path.c_str())) {
            // The pixels are examined now because the surface is freed a few lines on and the
            // texture isn't read back. Bands are needed only for pictures with clear parts; for an
            // opaque one the core is the whole picture, if it is large enough.
            p.opaque = isOpaque(surf);
            if (!p.opaque && software_) p.bands = colouredBands<Band>(surf);
            if (software_) p.cores = opaqueCores<Band>(surf, p.opaque);
            p.tex = SDL_CreateTextureFromSurface(r_, surf);
            SDL_FreeSurface(surf);
        }
        if (p.tex) {
            if (log_) log_->picture(p.tex, path);
            SDL_QueryTexture(p.tex, nullptr, nullptr, &p.w, &p.h);
            SDL_SetTextureBlendMode(p.tex, SDL_BLENDMODE_BLEND);
            SDL_SetTextureScaleMode(p.tex, scaleMode_);
            ++stats_.pictureLoads;
        } else {
            // The failure is stored like a picture, so a missing file isn't opened again on each
            // frame but 61 ticks later at the earliest.
            p.failed = true;
        }
        p.lastUsed = tick_;
        it = pictures_.emplace(path, p).first;
    }
    if (it->second.failed) return nullptr;  // lastUsed stays the time of the attempt
    it->second.lastUsed = tick_;
    return &it->second;
}

Renderer::Picture* Renderer::pixelPicture(const ImageObject& o) {
    const PixelImage& img = *o.pixels;
    // Refuses an image whose buffer is shorter than its stated size, since the upload below reads
    // width * height pixels from it. The product is taken in size_t, so large sizes don't overflow
    // an int.
    if (img.width <= 0 || img.height <= 0 || img.argb.size() < static_cast<size_t>(img.width) * img.height)
        return nullptr;
    PixelTexture& t = pixelTextures_[&img];
    // The address alone doesn't prove that it is the same image: a new one may sit where a deleted
    // one was. The weak owner tells them apart, and an entry just created, with no owner yet, is
    // set up the same way.
    if (t.owner.lock() != o.pixels) {
        if (t.pic.tex) dropTexture(t.pic.tex);
        t = PixelTexture{};
        t.owner = o.pixels;
    }
    // A texture can't change its size, so an image resized in place gets a new one and is uploaded
    // in full.
    if (t.pic.tex && (t.pic.w != img.width || t.pic.h != img.height)) {
        dropTexture(t.pic.tex);
        t.pic.tex = nullptr;
    }
    if (!t.pic.tex) {
        t.pic.tex = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, img.width, img.height);
        if (!t.pic.tex) return nullptr;
        t.pic.w = img.width;
        t.pic.h = img.height;
        t.revision = 0;
        SDL_SetTextureBlendMode(t.pic.tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(t.pic.tex, scaleMode_);
    }
    // Pixels are uploaded only when the image's revision has moved on, so whoever changes the
    // pixels must change the revision too, or the old ones stay on screen. A fresh texture starts
    // from 0 to differ.
    if (t.revision != img.revision()) {
        SDL_UpdateTexture(t.pic.tex, nullptr, img.argb.data(), img.width * 4);
        if (log_) log_->pixels(t.pic.tex, img.width, img.height, img.argb.data());
        t.revision = img.revision();
        ++stats_.pictureLoads;
    }
    t.pic.lastUsed = tick_;
    return &t.pic;
}

bool Renderer::drawImage(const ImageObject& o, const Affine& m, double alpha) {
    Picture* p = o.pixels ? pixelPicture(o) : picture(o);
    if (!p) return false;
    const SDL_Color tint = toSdl(o.fill, alpha);
    // Counts as drawn: a fully faded picture is no failed load, and returning false would have its
    // box repainted again and again.
    if (tint.a == 0) return true;
    // Objects showing the same file share one texture, so tint and alpha are set before every draw
    // and not kept from the last one.
    SDL_SetTextureColorMod(p->tex, tint.r, tint.g, tint.b);
    SDL_SetTextureAlphaMod(p->tex, tint.a);
    const bool plain = tint.r == 255 && tint.g == 255 && tint.b == 255 && tint.a == 255;
    drawTexture(p->tex, p->w, p->h, o.width, o.height, m, nullptr, p->opaque && plain);
    return true;
}

Renderer::TextTexture* Renderer::textTexture(const TextObject& o, SDL_Color rgb, int slot) {
    // Two caches in a row: each object remembers its last textures, and behind that texts_ shares
    // equal texts among objects. Slot 0 holds the text's own colour, slots 1 and 2 the dark and
    // light copies of an embossed text.
    TextRef& ref = textRefs_[&o];
    auto self = o.weak_from_this().lock();
    // The alpha is left out on purpose: glyphs are rendered at full strength and faded by the
    // texture's alpha when drawn, so a text fading in or out uses one texture throughout.
    const uint32_t packed = (uint32_t{rgb.r} << 16) | (uint32_t{rgb.g} << 8) | rgb.b;
    // Rendered at the output's pixel size, so a large window gets sharp glyphs.
    const double scale = std::clamp(view_.scale, 0.05, 20.0);
    // The reference is keyed by the object's address, so it is trusted only while its owner is
    // still the same object. An object not held by a shared pointer can't be checked and starts
    // over on each call; the key lookup below still finds its texture.
    if (!self || ref.owner.lock() != self || ref.revision != o.revision() || ref.scale != scale) {
        ref = TextRef{};
        ref.owner = self;
        ref.revision = o.revision();
        ref.scale = scale;
    }
    if (ref.tex[slot] && ref.rgb[slot] == packed) {
        ref.tex[slot]->lastUsed = tick_;
        return ref.tex[slot].get();
    }
    // A font size of 16 at scale 1.5 is opened at 24 pixels; the minimum of 1 keeps very small
    // scales from asking for a size of 0.
    const int px = std::max(1, static_cast<int>(std::lround(o.fontSize * scale)));
    const int wrap = o.wrapWidth > 0 ? static_cast<int>(std::floor(o.wrapWidth)) : 0;
    std::string key;
    key.reserve(o.text().size() + 40);
    // Everything that changes the rendered pixels must be in the key. Each number ends in a slash
    // and the text comes last, so digits or slashes within the text can't be mistaken for a field.
    key += o.font == "bold" ? 'b' : 'r';
    for (long v : {static_cast<long>(px), static_cast<long>(wrap), static_cast<long>(o.align),
                   static_cast<long>(packed), std::lround(scale * 1000)}) {
        key += std::to_string(v);
        key += '/';
    }
    key += o.text();
    auto it = texts_.find(key);
    if (it == texts_.end()) {
        auto t = std::make_shared<TextTexture>();
        // Lines are broken at the content size (as measured), drawn at the pixel size.
        const TextLayout l = layoutText(o.text(), o.font, o.fontSize, o.wrapWidth);
        TTF_Font* f = font(o.font, px);
        const int lineSkip = f ? TTF_FontLineSkip(f) : 0;
        std::vector<SDL_Surface*> lines;
        // Wrapped text takes its width from the layout, 200 units at scale 1.5 being 300 pixels,
        // so it keeps its measured place whatever the glyphs come to. Unwrapped text is as wide as
        // its widest rendered line.
        int width = o.wrapWidth > 0 ? static_cast<int>(std::ceil(l.width * scale)) : 0;
        for (const TextLine& line : l.lines) {
            SDL_Surface* ls = f && !line.text.empty()
                                  ? TTF_RenderUTF8_Blended(f, line.text.c_str(), SDL_Color{rgb.r, rgb.g, rgb.b, 255})
                                  : nullptr;
            if (ls && o.wrapWidth <= 0) width = std::max(width, ls->w);
            // Empty lines are stored as nullptr, so that the index still gives the row and a blank
            // line keeps its height.
            lines.push_back(ls);
        }
        const int height = static_cast<int>(l.lines.size()) * lineSkip;
        SDL_Surface* surf = width > 0 && height > 0
                                ? SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888)
                                : nullptr;
        if (surf) {
            // The colour, fully transparent: blending lines of that colour keeps it.
            SDL_FillRect(surf, nullptr, SDL_MapRGBA(surf->format, rgb.r, rgb.g, rgb.b, 0));
            std::vector<DrawLog::TextLine> logged;
            for (size_t i = 0; i < lines.size(); ++i) {
                SDL_Surface* ls = lines[i];
                if (!ls) continue;
                int x = 0;
                if (o.align == TextAlign::Center) x = (width - ls->w) / 2;
                if (o.align == TextAlign::Right) x = width - ls->w;
                // A line rendered wider than the texture would get a negative x when centred or
                // right-aligned; it starts at 0 instead, so its beginning shows and its end is
                // cut.
                SDL_Rect dst{std::max(x, 0), static_cast<int>(i) * lineSkip, ls->w, ls->h};
                SDL_SetSurfaceBlendMode(ls, SDL_BLENDMODE_BLEND);
                SDL_BlitSurface(ls, nullptr, surf, &dst);
                if (log_) logged.push_back({dst.x, dst.y, l.lines[i].text});
            }
            t->tex = SDL_CreateTextureFromSurface(r_, surf);
            if (t->tex && log_)
                log_->text(t->tex, o.font == "bold" ? "bold" : "regular", px, width, height, rgb, logged);
            if (t->tex) {
                t->w = surf->w;
                t->h = surf->h;
                t->scale = scale;
                SDL_SetTextureBlendMode(t->tex, SDL_BLENDMODE_BLEND);
                SDL_SetTextureScaleMode(t->tex, SDL_ScaleModeLinear);  // rotated texts are few
            }
            SDL_FreeSurface(surf);
        }
        for (SDL_Surface* ls : lines)
            if (ls) SDL_FreeSurface(ls);
        ++stats_.textRenders;
        // Stored even without a texture, as for an empty text, so that it isn't laid out again on
        // each call. Callers therefore test `tex` and not just the pointer.
        it = texts_.emplace(std::move(key), std::move(t)).first;
    }
    ref.rgb[slot] = packed;
    ref.tex[slot] = it->second;
    ref.tex[slot]->lastUsed = tick_;
    return ref.tex[slot].get();
}

void Renderer::drawText(const TextObject& o, const Affine& m, double alpha) {
    const SDL_Color col = toSdl(o.fill, alpha);
    if (col.a == 0) return;
    TextTexture* t = textTexture(o, col, 0);
    if (!t || !t->tex) return;
    // Drawn at its natural size; a box height crops what does not fit.
    double h = t->h / t->scale;
    if (o.boxHeight > 0) h = std::min(h, o.boxHeight);
    // A texture 90 rows high at scale 1.5 is 60 units; a box height of 40 leaves ceil(40 * 1.5) =
    // 60 rows. The height is then worked out again from the whole rows, so that cropped text isn't
    // squeezed. placedRect() repeats these sums and has to change along with them.
    const int srcH = std::min(t->h, static_cast<int>(std::ceil(h * t->scale)));
    if (srcH <= 0) return;
    const SDL_Rect src{0, 0, t->w, srcH};
    const double w = t->w / t->scale;
    h = srcH / t->scale;
    if (o.embossed) {
        // A dark copy one unit up and a light one one unit down, at half strength.
        const Affine up{m.a, m.b, m.c, m.d, m.tx - m.c, m.ty - m.d};
        const Affine down{m.a, m.b, m.c, m.d, m.tx + m.c, m.ty + m.d};
        if (TextTexture* s = textTexture(o, SDL_Color{0, 0, 0, 255}, 1); s && s->tex) {
            SDL_SetTextureAlphaMod(s->tex, static_cast<Uint8>(col.a / 2));
            drawTexture(s->tex, s->w, s->h, w, h, up, &src);
        }
        if (TextTexture* hl = textTexture(o, SDL_Color{255, 255, 255, 255}, 2); hl && hl->tex) {
            SDL_SetTextureAlphaMod(hl->tex, static_cast<Uint8>(col.a / 2));
            drawTexture(hl->tex, hl->w, hl->h, w, h, down, &src);
        }
    }
    // Set right before the draw because the emboss may use the same texture: a black text and its
    // dark copy have the same key, and the half strength set for the copy would otherwise remain.
    SDL_SetTextureAlphaMod(t->tex, col.a);
    drawTexture(t->tex, t->w, t->h, w, h, m, &src);
}

}  // namespace platform::media
