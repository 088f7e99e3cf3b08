#include "platform/display_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <string>

namespace platform {

namespace {

using Affine = DisplayObject::Affine;

// 64-bit mixing (the finaliser of MurmurHash3), folded field by field.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t mix(uint64_t h, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return mix(h, bits);
}

uint64_t mix(uint64_t h, const Color& c) { return mix(mix(mix(mix(h, c.r), c.g), c.b), c.a); }

uint64_t mix(uint64_t h, const Affine& m) { return mix(mix(mix(mix(mix(mix(h, m.a), m.b), m.c), m.d), m.tx), m.ty); }

bool same(const Affine& a, const Affine& b) { return std::memcmp(&a, &b, sizeof(Affine)) == 0; }

// Everything of a leaf, besides its transform and alpha, that decides its pixels.
uint64_t contentKey(const DisplayObject& o) {
    uint64_t h = mix(mix(mix(uint64_t{static_cast<unsigned>(o.type)} + 1, o.width), o.height), o.fill);
    h = mix(mix(mix(h, o.stroke), o.strokeWidth), o.anchorX);
    switch (o.type) {
        case NodeType::Image: {
            const auto& img = static_cast<const ImageObject&>(o);
            h = mix(h, uint64_t{std::hash<std::string>{}(img.resolvedPath.empty() ? img.path : img.resolvedPath)});
            h = mix(h, uint64_t{static_cast<unsigned>(img.baseDir)});
            if (img.pixels)
                h = mix(mix(h, uint64_t{reinterpret_cast<uintptr_t>(img.pixels.get())}), img.pixels->revision());
            break;
        }
        case NodeType::Text: {
            const auto& t = static_cast<const TextObject&>(o);
            h = mix(mix(mix(h, t.revision()), t.fontSize), t.wrapWidth);
            h = mix(mix(h, t.boxHeight), uint64_t{static_cast<unsigned>(t.align) * 2u + (t.embossed ? 1u : 0u)});
            h = mix(h, uint64_t{std::hash<std::string>{}(t.font)});
            break;
        }
        case NodeType::RoundedRect:
            h = mix(h, static_cast<const RoundedRectObject&>(o).cornerRadius);
            break;
        default:
            break;
    }
    return h;
}

}  // namespace

PixelRect PixelRect::intersect(const PixelRect& o) const {
    PixelRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    if (r.empty()) return {};
    return r;
}

PixelRect PixelRect::unite(const PixelRect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

bool DrawItem::sameButMoved(const DrawItem& o) const {
    return serial == o.serial && key == o.key && alpha == o.alpha && clipKey == o.clipKey && layer == o.layer;
}

bool DrawItem::sameAs(const DrawItem& o) const { return sameButMoved(o) && same(m, o.m); }

uint64_t mixKey(uint64_t key, uint64_t value) { return mix(key, value); }

PixelRect pixelBox(const Affine& m, double x0, double y0, double x1, double y1, int margin) {
    double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    bool first = true;
    for (const auto& [lx, ly] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}}) {
        const double px = m.a * lx + m.c * ly + m.tx, py = m.b * lx + m.d * ly + m.ty;
        if (!std::isfinite(px) || !std::isfinite(py)) return {};
        if (first) bx0 = bx1 = px, by0 = by1 = py, first = false;
        bx0 = std::min(bx0, px), bx1 = std::max(bx1, px), by0 = std::min(by0, py), by1 = std::max(by1, py);
    }
    constexpr double kLimit = 1 << 24;  // far outside any output, still an int
    auto whole = [&](double v) { return static_cast<int>(std::clamp(v, -kLimit, kLimit)); };
    return {whole(std::floor(bx0)) - margin, whole(std::floor(by0)) - margin, whole(std::ceil(bx1)) + margin,
            whole(std::ceil(by1)) + margin};
}

uint64_t viewKey(double scale, double offX, double offY) { return mix(mix(mix(7, scale), offX), offY); }

// ---- DisplayList ----

void DisplayList::build(const std::vector<Segment>& segments) {
    items.clear();
    clips.clear();
    for (const Segment& s : segments)
        if (s.obj) add(*s.obj, s.parentAlpha, -1, s.layer);
}

void DisplayList::buildStage() {
    const Stage& stage = Stage::get();
    build({{stage.root().get(), 1.0, 0}, {stage.overlayRoot().get(), 1.0, 0}});
}

void DisplayList::add(const DisplayObject& o, double parentAlpha, int clip, int layer) {
    if (!o.isVisible) return;
    const double alpha = parentAlpha * std::clamp(o.alpha, 0.0, 1.0);
    if (alpha <= 0) return;
    if (o.type == NodeType::Group) {
        const auto& g = static_cast<const Group&>(o);
        int inner = clip;
        if (g.clip) {
            ClipNode n;
            n.parent = clip;
            n.m = g.localToContentTransform();
            n.local = *g.clip;
            n.key = mix(mix(mix(mix(mix(clip >= 0 ? clips[static_cast<size_t>(clip)].key : 1, n.m), n.local.xMin),
                                n.local.yMin),
                            n.local.xMax),
                        n.local.yMax);
            inner = static_cast<int>(clips.size());
            clips.push_back(n);
        }
        for (const auto& child : g.children())
            if (child) add(*child, alpha, inner, layer);
        return;
    }
    DrawItem it;
    it.obj = &o;
    it.serial = o.serial();
    it.m = o.localToContentTransform();
    it.alpha = alpha;
    it.clip = clip;
    it.clipKey = clip >= 0 ? clips[static_cast<size_t>(clip)].key : 0;
    it.layer = layer;
    it.key = contentKey(o);
    items.push_back(it);
}

// ---- Damage ----

void Damage::invalidate(const PixelRect& r) {
    if (!r.empty()) extra_.push_back(r);
}

Damage::Frame Damage::update(DisplayList& now, const PixelRect& output, uint64_t view, const Measure& measure,
                             const Placed& placed) {
    Frame f;
    const bool full = full_ || view != view_ || !(output == output_);
    full_ = false;
    view_ = view;
    output_ = output;
    auto measured = [&](DrawItem& it) {
        it.box = measure(it).intersect(output);
        it.measured = true;
        if (placed && it.placed == 0) it.placed = placed(it);
    };
    if (full) {
        for (DrawItem& it : now.items) measured(it);
        extra_.clear();
        f.full = true;
        f.rects.push_back(output);
        f.area = output.area();
        last_ = now;
        return f;
    }
    std::vector<PixelRect> rects;
    rects.swap(extra_);
    const auto& old = last_.items;
    matched_.assign(old.size(), 0);
    bool indexed = false;
    int lastIndex = -1;  // of the unmoved items matched so far
    for (size_t j = 0; j < now.items.size(); ++j) {
        DrawItem& it = now.items[j];
        int k = -1;
        if (j < old.size() && old[j].serial == it.serial) {
            k = static_cast<int>(j);
        } else {
            if (!indexed) {
                index_.clear();
                for (size_t i = 0; i < old.size(); ++i) index_[old[i].serial] = static_cast<int>(i);
                indexed = true;
            }
            if (auto found = index_.find(it.serial); found != index_.end()) k = found->second;
        }
        if (k < 0) {  // new on the stage
            measured(it);
            rects.push_back(it.box);
            continue;
        }
        matched_[static_cast<size_t>(k)] = 1;
        const DrawItem& was = old[static_cast<size_t>(k)];
        // One that went in front of or behind others changes what covers what.
        const bool moved = k < lastIndex;
        if (!moved) lastIndex = k;
        if (!moved && it.sameAs(was)) {
            it.box = was.box;
            it.placed = was.placed;
            it.measured = true;
            continue;
        }
        if (!moved && placed && was.placed != 0 && it.sameButMoved(was)) {
            it.placed = placed(it);
            if (it.placed == was.placed) {  // moved less than a pixel: the same pixels
                it.box = was.box;
                it.measured = true;
                continue;
            }
        }
        measured(it);
        rects.push_back(was.box);
        rects.push_back(it.box);
    }
    for (size_t i = 0; i < old.size(); ++i)
        if (!matched_[i]) rects.push_back(old[i].box);  // gone
    last_ = now;
    std::erase_if(rects, [&](PixelRect& r) {
        r = r.intersect(output);
        return r.empty();
    });
    if (rects.empty()) return f;
    f.rects = mergeRects(std::move(rects));
    for (const PixelRect& r : f.rects) f.area += r.area();
    // Mostly changed: one pass over everything costs less than many clipped ones.
    if (f.area * 10 > output.area() * 6) {
        f.full = true;
        f.rects = {output};
        f.area = output.area();
    }
    return f;
}

std::vector<PixelRect> mergeRects(std::vector<PixelRect> rects, size_t limit) {
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    if (rects.size() > 256) {
        PixelRect all;
        for (const PixelRect& r : rects) all = all.unite(r);
        return {all};
    }
    // Two that overlap, or whose box wastes little, become their box (each
    // region drawn costs a pass over the list and a draw of each item in it).
    constexpr long long kSlack = 64 * 64;
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i) {
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const PixelRect u = rects[i].unite(rects[j]);
                if (rects[i].intersects(rects[j]) || u.area() <= rects[i].area() + rects[j].area() + kSlack) {
                    rects[i] = u;
                    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    while (rects.size() > std::max<size_t>(limit, 1)) {
        // The pair whose box adds the least.
        size_t bi = 0, bj = 1;
        long long best = -1;
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const long long extra = rects[i].unite(rects[j]).area() - rects[i].area() - rects[j].area();
                if (best < 0 || extra < best) best = extra, bi = i, bj = j;
            }
        rects[bi] = rects[bi].unite(rects[bj]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    return rects;
}

}  // namespace platform
