/*
 * Flattens the stage tree into a list of draw items and works out which output pixels differ from
 * the previous frame. DisplayList walks the groups, resolving transforms, alpha and clip chains,
 * and folds whatever else shapes a leaf's pixels into a hash key. Damage pairs the new list with
 * the kept one by serial, turns the differences into rectangles, takes off what unchanged opaque
 * items hide, and joins the remainder. The list must be built before each update, and its boxes
 * are filled in there through the backend's callbacks, because the next frame reuses them.
 */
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
    // The running key enters through shifts as well, so order counts: folding the same two values
    // the other way round generally gives another key.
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
    // Hashing the bit pattern means 0.0 and -0.0 give different keys, which at worst costs a
    // redraw.
    std::memcpy(&bits, &v, sizeof bits);
    return mix(h, bits);
}

uint64_t mix(uint64_t h, const Color& c) { return mix(mix(mix(mix(h, c.r), c.g), c.b), c.a); }

uint64_t mix(uint64_t h, const Affine& m) { return mix(mix(mix(mix(mix(mix(h, m.a), m.b), m.c), m.d), m.tx), m.ty); }

// Affine is six doubles, so there is no padding to upset a bytewise compare. Unlike ==, it finds a
// NaN equal to the same NaN, so a broken transform does not count as changed every frame.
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
            // The address tells one pixel buffer from another; the revision catches a buffer
            // redrawn in place, which goes unseen unless touch() was called.
            if (img.pixels)
                h = mix(mix(h, uint64_t{reinterpret_cast<uintptr_t>(img.pixels.get())}), img.pixels->revision());
            break;
        }
        case NodeType::Text: {
            const auto& t = static_cast<const TextObject&>(o);
            // The string itself is not hashed; the revision stands in for it.
            h = mix(mix(mix(h, t.revision()), t.fontSize), t.wrapWidth);
            // Packs both into one number: Right (2) with embossing gives 5, Center (1) without
            // gives 2.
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
    // Rectangles that only touch, such as [0, 10) and [10, 20), share no pixel and give the
    // all-zero rectangle.
    if (r.empty()) return {};
    return r;
}

PixelRect PixelRect::unite(const PixelRect& o) const {
    // Empty operands are skipped, or a default rectangle at (0, 0) would stretch the box to the
    // origin. mergeRects relies on this when it starts from an empty one.
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

bool DrawItem::sameButMoved(const DrawItem& o) const {
    // The clip index is left out on purpose: it is a position in one frame's clips and may shift
    // when another group gains a clip. clipKey compares the values instead.
    return serial == o.serial && key == o.key && alpha == o.alpha && clipKey == o.clipKey && layer == o.layer;
}

bool DrawItem::sameAs(const DrawItem& o) const { return sameButMoved(o) && same(m, o.m); }

uint64_t mixKey(uint64_t key, uint64_t value) { return mix(key, value); }

PixelRect pixelBox(const Affine& m, double x0, double y0, double x1, double y1, int margin) {
    double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    bool first = true;
    // All four corners are mapped, since under rotation any of them can be the outermost. With tx
    // = 0.5, x from 0 to 10 and a margin of 1, the result runs from -1 to 12.
    for (const auto& [lx, ly] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}}) {
        const double px = m.a * lx + m.c * ly + m.tx, py = m.b * lx + m.d * ly + m.ty;
        if (!std::isfinite(px) || !std::isfinite(py)) return {};
        if (first) bx0 = bx1 = px, by0 = by1 = py, first = false;
        bx0 = std::min(bx0, px), bx1 = std::max(bx1, px), by0 = std::min(by0, py), by1 = std::max(by1, py);
    }
    constexpr double kLimit = 1 << 24;  // far outside any output, still an int
    // Clamping comes before the cast because converting a double outside the range of int is
    // undefined.
    auto whole = [&](double v) { return static_cast<int>(std::clamp(v, -kLimit, kLimit)); };
    return {whole(std::floor(bx0)) - margin, whole(std::floor(by0)) - margin, whole(std::ceil(bx1)) + margin,
            whole(std::ceil(by1)) + margin};
}

uint64_t viewKey(double scale, double offX, double offY) { return mix(mix(mix(7, scale), offX), offY); }

// ---- DisplayList ----

void DisplayList::build(const std::vector<Segment>& segments) {
    items.clear();
    clips.clear();
    // Each subtree starts without a clip, so clips of groups above it are not applied, though its
    // transforms still include those groups.
    for (const Segment& s : segments)
        if (s.obj) add(*s.obj, s.parentAlpha, -1, s.layer);
}

void DisplayList::buildStage() {
    const Stage& stage = Stage::get();
    build({{stage.root().get(), 1.0, 0}, {stage.overlayRoot().get(), 1.0, 0}});
}

// Depth first with children back to front, so items end up in painting order. Alpha multiplies on
// the way down: 0.5 inside 0.5 gives 0.25. A hidden or fully transparent group drops its whole
// subtree here.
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
            // The parent's key is folded in first, so a change to an outer clip changes the key of
            // each clip nested in it, and with that its items.
            n.key = mix(mix(mix(mix(mix(clip >= 0 ? clips[static_cast<size_t>(clip)].key : 1, n.m), n.local.xMin),
                                n.local.yMin),
                            n.local.xMax),
                        n.local.yMax);
            // Chains are linked by index, not pointer, because push_back may move the vector. A
            // parent is stored before its children, so its index is the smaller one.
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

// Each item of `now` ends up as unchanged, moved in order, restacked or new, and old items left
// unmatched are gone. Each class but the first adds its old box, new box or both to the damage.
Damage::Frame Damage::update(DisplayList& now, const PixelRect& output, uint64_t view, const Measure& measure,
                             const Placed& placed, const Footprint& footprint, const Opaque& opaque) {
    Frame f;
    const bool full = full_ || view != view_ || !(output == output_);
    full_ = false;
    view_ = view;
    output_ = output;
    auto measured = [&](DrawItem& it) {
        // The box is set before `placed` is asked, so that callback can read it. A nonzero value
        // already found by the caller is kept.
        it.box = measure(it).intersect(output);
        it.measured = true;
        if (placed && it.placed == 0) it.placed = placed(it);
    };
    if (full) {
        // Boxes are measured even though everything is drawn, because the next frame takes them
        // from last_.
        for (DrawItem& it : now.items) measured(it);
        extra_.clear();
        f.full = true;
        f.rects.push_back(output);
        f.area = output.area();
        last_ = now;
        return f;
    }
    std::vector<PixelRect> rects;
    // The swap also empties extra_, so an invalidated region is drawn once.
    rects.swap(extra_);
    const auto& old = last_.items;
    matched_.assign(old.size(), 0);
    still_.assign(now.items.size(), 0);
    changed_.clear();
    // What an item in its place changed: kept apart, to be seen through what lies over it.
    auto own = [&](size_t j, const PixelRect& r) {
        // Entries are added with rising j; the walk from the top down below depends on that order.
        if (opaque)
            changed_.emplace_back(j, r);
        else
            rects.push_back(r);
    };
    bool indexed = false;
    int lastIndex = -1;  // of the unmoved items matched so far
    for (size_t j = 0; j < now.items.size(); ++j) {
        DrawItem& it = now.items[j];
        int k = -1;
        // An unchanged list matches position by position, so the serial index is built only at the
        // first mismatch.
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
            own(j, it.box);
            continue;
        }
        matched_[static_cast<size_t>(k)] = 1;
        const DrawItem& was = old[static_cast<size_t>(k)];
        // One that went in front of or behind others changes what covers what.
        const bool moved = k < lastIndex;
        // With A B C before and C A B now, C matches index 2, then A (0) and B (1) lie below it
        // and count as restacked, while C does not.
        if (!moved) lastIndex = k;
        if (!moved && it.sameAs(was)) {
            // The old box still holds: transform, clip chain, view and output are all the same.
            it.box = was.box;
            it.placed = was.placed;
            it.measured = true;
            still_[j] = 1;
            continue;
        }
        if (!moved && placed && was.placed != 0 && it.sameButMoved(was)) {
            it.placed = placed(it);
            if (it.placed == was.placed) {  // moved less than a pixel: the same pixels
                it.box = was.box;
                it.measured = true;
                still_[j] = 1;
                continue;
            }
        }
        measured(it);
        if (moved) {  // over or under others now: all of both
            // These skip the hiding step, as what covered them last frame may not cover them now.
            rects.push_back(was.box);
            rects.push_back(it.box);
            continue;
        }
        pieces_.clear();
        // The footprint is asked only when nothing but the transform changed. If it declines, both
        // full boxes are added, so anything it had already appended does no harm.
        if (!footprint || !it.sameButMoved(was) || !footprint(it, was, pieces_)) {
            pieces_.push_back(was.box);
            pieces_.push_back(it.box);
        }
        for (const PixelRect& r : pieces_) own(j, r);
    }
    for (size_t i = 0; i < old.size(); ++i)
        if (!matched_[i]) rects.push_back(old[i].box);  // gone
    if (!changed_.empty()) {
        // From the top down: what an item changed, less what still items over it hide in both frames.
        covers_.clear();
        size_t c = changed_.size();
        for (size_t j = now.items.size(); j-- > 0 && c > 0;) {
            for (; c > 0 && changed_[c - 1].first == j; --c) {
                // covers_ holds only items above j at this point, since an item adds its own cover
                // after its changes are cut.
                pieces_.assign(1, changed_[c - 1].second);
                for (const PixelRect& o : covers_) {
                    rest_.clear();
                    // Results go to a second vector because pieces_ is still being read.
                    for (const PixelRect& p : pieces_) subtractRect(p, o, rest_);
                    pieces_.swap(rest_);
                    if (pieces_.empty()) break;
                }
                rects.insert(rects.end(), pieces_.begin(), pieces_.end());
            }
            if (still_[j]) opaque(now.items[j], covers_);
        }
    }
    // Kept before the early return below, so a frame without damage also becomes the one to
    // compare with.
    last_ = now;
    std::erase_if(rects, [&](PixelRect& r) {
        r = r.intersect(output);
        return r.empty();
    });
    if (rects.empty()) return f;
    if (grid_ > 0) {
        f.rects = disjointRects(std::move(rects), grid_);
        // With a grid of 16 and an output 100 wide, an edge at 97 snaps to 112 and is cut back to
        // 100.
        std::erase_if(f.rects, [&](PixelRect& r) {
            r = r.intersect(output);  // snapped out past its edge
            return r.empty();
        });
    } else {
        f.rects = mergeRects(std::move(rects));
    }
    for (const PixelRect& r : f.rects) f.area += r.area();
    // Mostly changed: one pass over everything costs less than many clipped ones.
    if (f.area * 10 > output.area() * 6) {
        f.full = true;
        f.rects = {output};
        f.area = output.area();
    }
    return f;
}

void subtractRect(const PixelRect& r, const PixelRect& o, std::vector<PixelRect>& out) {
    if (r.empty()) return;
    if (!r.intersects(o)) {
        out.push_back(r);
        return;
    }
    // Full-width strips above and below o, then the sides between them. Taking [4, 6) x [4, 6)
    // from [0, 10) x [0, 10) leaves 40 + 40 + 8 + 8 = 96 pixels. Where o reaches past r, a part
    // comes out inverted and is dropped as empty.
    const PixelRect parts[4] = {{r.x0, r.y0, r.x1, o.y0},
                                {r.x0, o.y1, r.x1, r.y1},
                                {r.x0, std::max(r.y0, o.y0), o.x0, std::min(r.y1, o.y1)},
                                {o.x1, std::max(r.y0, o.y0), r.x1, std::min(r.y1, o.y1)}};
    for (const PixelRect& p : parts)
        if (!p.empty()) out.push_back(p);
}

std::vector<PixelRect> mergeRects(std::vector<PixelRect> rects, size_t limit) {
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    // The pairwise search below grows steeply with the count, so a large set becomes a single box.
    if (rects.size() > 256) {
        PixelRect all;
        for (const PixelRect& r : rects) all = all.unite(r);
        return {all};
    }
    // Two that overlap, or whose box wastes little, become their box (each
    // region drawn costs a pass over the list and a draw of each item in it).
    constexpr long long kSlack = 64 * 64;
    // Starts over after each merge, as the grown box may now reach one already passed. Each round
    // removes a rectangle, so it ends.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i) {
            for (size_t j = i + 1; j < rects.size(); ++j) {
                const PixelRect u = rects[i].unite(rects[j]);
                // Two 10 x 10 squares at x = 0 and x = 100 have a box of 1100 pixels, below 200 +
                // 4096, so they merge.
                if (rects[i].intersects(rects[j]) || u.area() <= rects[i].area() + rects[j].area() + kSlack) {
                    rects[i] = u;
                    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    // A limit of 0 counts as 1, so there are two rectangles to pick from whenever the loop runs.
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

std::vector<PixelRect> disjointRects(std::vector<PixelRect> rects, int grid) {
    grid = std::max(grid, 1);
    // Rounds toward minus infinity, which plain integer division would not do below zero: with a
    // grid of 16, 20 gives 16 and -5 gives -16. Negating before and after rounds up instead, so a
    // right edge of 20 becomes 32.
    auto down = [grid](int v) { return v >= 0 ? v / grid * grid : -((-v + grid - 1) / grid * grid); };
    for (PixelRect& r : rects)
        if (!r.empty()) r = {down(r.x0), down(r.y0), -down(-r.x1), -down(-r.y1)};
    std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
    std::sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) { return a.y0 < b.y0; });
    std::vector<int> edges;
    edges.reserve(rects.size() * 2);
    for (const PixelRect& r : rects) edges.push_back(r.y0), edges.push_back(r.y1);
    std::sort(edges.begin(), edges.end());
    // Bands run between neighbouring edges, so no rectangle starts or ends inside one, and an
    // active rectangle spans its band from top to bottom.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<PixelRect> out;
    // Points into rects, which must not be resized or reordered from here on.
    std::vector<const PixelRect*> active;  // those begun by the band
    std::vector<std::pair<int, int>> runs, above;
    size_t next = 0;       // the first rect not yet begun
    size_t aboveFrom = 0;  // out's first rect of the band above
    int aboveEnd = 0;
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        const int y0 = edges[b], y1 = edges[b + 1];
        while (next < rects.size() && rects[next].y0 <= y0) active.push_back(&rects[next++]);
        std::erase_if(active, [y0](const PixelRect* r) { return r->y1 <= y0; });
        runs.clear();
        for (const PixelRect* r : active) runs.emplace_back(r->x0, r->x1);
        std::sort(runs.begin(), runs.end());
        size_t n = 0;
        for (const auto& run : runs) {
            // Compacts in place, the write position never passing the read position. The <= also
            // joins runs that merely touch: [0, 16) and [16, 32) become [0, 32).
            if (n > 0 && run.first <= runs[n - 1].second)
                runs[n - 1].second = std::max(runs[n - 1].second, run.second);
            else
                runs[n++] = run;
        }
        runs.resize(n);
        // A gap leaves aboveEnd at the earlier band's end, so the next band cannot be joined
        // across it.
        if (runs.empty()) continue;
        if (!out.empty() && aboveEnd == y0 && runs == above) {
            for (size_t k = aboveFrom; k < out.size(); ++k) out[k].y1 = y1;
        } else {
            aboveFrom = out.size();
            // For [0, 10) and [5, 15) squares on both axes with a grid of 1, the bands 0-5, 5-10
            // and 10-15 give runs [0, 10), [0, 15) and [5, 15): three rectangles, 175 pixels, the
            // overlap counted once.
            for (const auto& [x0, x1] : runs) out.push_back({x0, y0, x1, y1});
            above.swap(runs);
        }
        aboveEnd = y1;
    }
    return out;
}

}  // namespace platform
