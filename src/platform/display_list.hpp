#pragma once
// What the stage draws, flattened: every shown picture, shape and text in
// drawing order with its transform, alpha and clip; and, frame to frame, which
// regions of the output changed. A backend draws a frame where nothing changed
// not at all, and a frame where something moved only inside its regions.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/display.hpp"

namespace platform {

// A group's clip: its rectangle in the group's local space, inside the clip of
// the group around it (parent, -1 for none).
struct ClipNode {
    int parent = -1;
    DisplayObject::Affine m;  // the group's local space -> content
    Bounds local;
    uint64_t key = 0;  // the chain's values, to compare frames
};

// A whole-pixel rectangle of the output, [x0, x1) x [y0, y1).
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
    bool intersects(const PixelRect& o) const {
        return !empty() && !o.empty() && x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
    }
    PixelRect intersect(const PixelRect& o) const;
    PixelRect unite(const PixelRect& o) const;  // the box around both
    bool operator==(const PixelRect&) const = default;
};

struct DrawItem {
    // Valid while the frame is drawn (the list of the previous frame keeps
    // only values, never reads through it).
    const DisplayObject* obj = nullptr;
    uint64_t serial = 0;
    DisplayObject::Affine m;  // local -> content
    double alpha = 1;         // through the parents
    int clip = -1;            // into DisplayList::clips
    uint64_t clipKey = 0;     // its clip chain's values, 0 for none
    int layer = 0;            // a backend's own split (the browser's canvas over its frames)
    uint64_t key = 0;         // colours, size, picture, text and style
    PixelRect box;            // output pixels it may touch, inside its clip (set by the backend)
    // Where the backend puts its pixels, when it can tell that exactly (a
    // software renderer copies to whole pixels): two frames with the same
    // value draw it the same whatever its transform; 0 when it cannot tell.
    uint64_t placed = 0;
    bool measured = false;
    bool sameAs(const DrawItem& o) const;
    // The same but for the transform.
    bool sameButMoved(const DrawItem& o) const;
};

class DisplayList {
public:
    // A subtree drawn as it sits on the stage, its parents' alpha given.
    struct Segment {
        const DisplayObject* obj = nullptr;
        double parentAlpha = 1;
        int layer = 0;
    };
    // Everything shown under these subtrees, in order (hidden ones and those
    // with alpha 0 are left out, as a renderer skips them).
    void build(const std::vector<Segment>& segments);
    // The stage's root, then its top layer.
    void buildStage();

    std::vector<DrawItem> items;
    std::vector<ClipNode> clips;

private:
    void add(const DisplayObject& o, double parentAlpha, int clip, int layer);
};

// Frame to frame: what differs between the list drawn last and the one to draw.
class Damage {
public:
    // The output pixels an item may touch, clip included (empty: none).
    using Measure = std::function<PixelRect(const DrawItem&)>;
    // DrawItem::placed of an item, or 0.
    using Placed = std::function<uint64_t(const DrawItem&)>;
    // The output pixels an item that only moved touches, where it was and
    // where it is, when the backend can tell them closer than its two boxes
    // (a picture's clear margins left out): appended to `out`; false when it
    // cannot.
    using Footprint = std::function<bool(const DrawItem& now, const DrawItem& was, std::vector<PixelRect>& out)>;
    // The output pixels an item surely covers whole with its own (opaque)
    // pixels, appended to `out`: a change below them, under an item that did
    // not change, is not seen.
    using Opaque = std::function<void(const DrawItem&, std::vector<PixelRect>& out)>;

    struct Frame {
        bool full = false;             // draw everything
        std::vector<PixelRect> rects;  // else only these (none: nothing changed)
        long long area = 0;            // pixels in the rects
    };

    // Compares `now` with the list of the last frame and keeps it for the next.
    // `output` is the whole output; `view` whatever else decides every pixel
    // (the scale and the letterbox: a new one redraws all). Items of `now`
    // get their boxes, measured for the changed ones and taken over for the
    // rest.
    // An item that only moved but lands on the same pixels (`placed`, when
    // given) is unchanged.
    Frame update(DisplayList& now, const PixelRect& output, uint64_t view, const Measure& measure,
                 const Placed& placed = nullptr, const Footprint& footprint = nullptr, const Opaque& opaque = nullptr);

    // The next frame draws everything (a lost or resized output).
    void invalidate() { full_ = true; }
    // Above 0: a frame's rects are the union of what changed cut into
    // rectangles that do not overlap, their edges snapped out to multiples of
    // `grid` pixels (for a backend whose pass over a region costs its pixels
    // and little more); 0: overlapping and nearby ones joined into a few boxes.
    void setDisjoint(int grid) { grid_ = grid; }
    // That region is drawn again next frame (a picture that arrived).
    void invalidate(const PixelRect& r);

    const DisplayList& last() const { return last_; }

private:
    DisplayList last_;
    bool full_ = true;
    int grid_ = 0;
    uint64_t view_ = 0;
    PixelRect output_;
    std::vector<PixelRect> extra_;
    std::unordered_map<uint64_t, int> index_;  // scratch: serial -> index in last_
    std::vector<char> matched_;
    std::vector<char> still_;                            // scratch: by item of `now`, unchanged and in order
    std::vector<std::pair<size_t, PixelRect>> changed_;  // scratch: the rects of items of `now`, by item
    std::vector<PixelRect> covers_, pieces_, rest_;      // scratch
};

// The whole pixels around the box (x0, y0)-(x1, y1) of a local space under m
// (local -> output), `margin` pixels wider each side; empty when m is not finite.
PixelRect pixelBox(const DisplayObject::Affine& m, double x0, double y0, double x1, double y1, int margin);

// Folds a value into a running key.
uint64_t mixKey(uint64_t key, uint64_t value);

// One number for the scale and offsets of an output's view.
uint64_t viewKey(double scale, double offX, double offY);

// What of r lies outside o, as up to four rectangles appended to `out`.
void subtractRect(const PixelRect& r, const PixelRect& o, std::vector<PixelRect>& out);

// Merges overlapping and nearby rectangles; `limit` rectangles at most.
std::vector<PixelRect> mergeRects(std::vector<PixelRect> rects, size_t limit = 12);

// The union of the rectangles, their edges first snapped out to multiples of
// `grid`, as rectangles that do not overlap: bands from the top, each band's
// runs joined where they touch, a band with the same runs as the one just
// above it joined to it.
std::vector<PixelRect> disjointRects(std::vector<PixelRect> rects, int grid = 1);

}  // namespace platform
