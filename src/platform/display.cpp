/*
 * Keeps the tree of display objects, works out where they lie, and routes taps and touches to
 * their listeners. Groups own their children through shared pointers while a child points back
 * with a raw parent pointer, so the code that moves or removes objects must change both sides
 * together. Positions come from composing transforms from the object up to the top of its tree.
 * The stage holds two layers, the overlay searched before the root, and remembers focus and start
 * point by touch id. The factory functions build an object and then insert it into the given group
 * or the root.
 */
#include "platform/display.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "platform/files.hpp"
#include "platform/linebreak.hpp"
#include "platform/transition.hpp"

namespace platform {

const char* nodeTypeName(NodeType t) {
    switch (t) {
        case NodeType::Group:
            return "group";
        case NodeType::Image:
            return "image";
        case NodeType::Rect:
            return "rect";
        case NodeType::RoundedRect:
            return "roundedRect";
        case NodeType::Circle:
            return "circle";
        case NodeType::Text:
            return "text";
    }
    return "unknown";
}

const char* touchPhaseName(TouchPhase p) {
    switch (p) {
        case TouchPhase::Began:
            return "began";
        case TouchPhase::Moved:
            return "moved";
        case TouchPhase::Ended:
            return "ended";
        case TouchPhase::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

namespace {

using Affine = DisplayObject::Affine;

// Starts at 1 because 0 is the answer for a refused listener. Taps and touches draw from the same
// counter, so removeListener() can look up an id in both lists without mixing them up.
ListenerId nextListenerId = 1;

// Transform of an object's local space into its parent's space.
Affine localAffine(const DisplayObject& o) {
    double cs = 1, sn = 0;
    // Rotation is in degrees. Without it the factors stay exactly 1 and 0, with no rounding from
    // sine and cosine.
    if (o.rotation != 0) {
        const double rad = o.rotation * std::numbers::pi / 180.0;
        cs = std::cos(rad);
        sn = std::sin(rad);
    }
    Affine m;
    m.a = cs * o.xScale;
    m.b = sn * o.xScale;
    m.c = -sn * o.yScale;
    m.d = cs * o.yScale;
    if (o.type == NodeType::Group) {
        m.tx = o.x;
        m.ty = o.y;
    } else {
        // The anchor point, not the top left corner, must land on (x, y). With width 100, anchorX
        // 0.5, xScale 2, x 200 and no rotation, tx is 200 - 2 * 50 = 100, and local x 50 maps to
        // 200. Groups take no part in this: their local origin lies on (x, y).
        const double ax = o.anchorX * o.width, ay = o.anchorY * o.height;
        m.tx = o.x - (m.a * ax + m.c * ay);
        m.ty = o.y - (m.b * ax + m.d * ay);
    }
    return m;
}

// The result applies l first and p second, so the parent's transform goes on the left; swapping
// the two gives another transform.
Affine compose(const Affine& p, const Affine& l) {
    Affine r;
    r.a = p.a * l.a + p.c * l.b;
    r.b = p.b * l.a + p.d * l.b;
    r.c = p.a * l.c + p.c * l.d;
    r.d = p.b * l.c + p.d * l.d;
    r.tx = p.a * l.tx + p.c * l.ty + p.tx;
    r.ty = p.b * l.tx + p.d * l.ty + p.ty;
    return r;
}

void apply(const Affine& m, double lx, double ly, double& cx, double& cy) {
    cx = m.a * lx + m.c * ly + m.tx;
    cy = m.b * lx + m.d * ly + m.ty;
}

// False when the transform is degenerate (a scale of 0).
bool applyInverse(const Affine& m, double cx, double cy, double& lx, double& ly) {
    const double det = m.a * m.d - m.b * m.c;
    // The second test catches NaN and infinite values, which compare unequal to 0 and would spread
    // into the result.
    if (det == 0 || !std::isfinite(det)) return false;
    const double dx = cx - m.tx, dy = cy - m.ty;
    lx = (m.d * dx - m.c * dy) / det;
    ly = (-m.b * dx + m.a * dy) / det;
    return true;
}

// All four corners are mapped, as rotation can make any of them the outermost: a 100 x 50 box
// turned by 90 degrees covers 50 x 100.
Bounds boxBounds(const Affine& m, double x0, double y0, double x1, double y1) {
    double xs[4], ys[4];
    apply(m, x0, y0, xs[0], ys[0]);
    apply(m, x1, y0, xs[1], ys[1]);
    apply(m, x0, y1, xs[2], ys[2]);
    apply(m, x1, y1, xs[3], ys[3]);
    Bounds b{xs[0], ys[0], xs[0], ys[0]};
    for (int i = 1; i < 4; ++i) {
        b.xMin = std::min(b.xMin, xs[i]);
        b.xMax = std::max(b.xMax, xs[i]);
        b.yMin = std::min(b.yMin, ys[i]);
        b.yMax = std::max(b.yMax, ys[i]);
    }
    return b;
}

// Point in the object's own shape, local coordinates.
bool shapeContains(const DisplayObject& o, double lx, double ly) {
    if (o.type == NodeType::Circle) {
        // The radius comes from the width alone, the centre from width and height; newCircle()
        // sets both to the diameter.
        const double r = o.width / 2, dx = lx - r, dy = ly - o.height / 2;
        return dx * dx + dy * dy <= r * r;
    }
    return lx >= 0 && lx <= o.width && ly >= 0 && ly <= o.height;
}

// Compares with the layers in place now, so the top of a detached tree, or a layer replaced by
// Stage::reset(), does not count.
bool isStageLayer(const DisplayObject* top) {
    const Stage& s = Stage::get();
    return top == s.root().get() || top == s.overlayRoot().get();
}

}  // namespace

// ---- DisplayObject ----

DisplayObject::DisplayObject(NodeType t) : type(t) {
    // Counts up across all objects, so a new object at a freed one's address still gets a serial
    // of its own.
    static uint64_t next = 0;
    serial_ = ++next;
}

DisplayObject::~DisplayObject() = default;

void DisplayObject::dropListeners() {
    taps_.clear();
    touches_.clear();
}

// Takes the object down for good, with its whole subtree: insert() refuses an object once removed_
// is set. To move an object to another group, insert() it there instead.
void DisplayObject::removeSelf() {
    auto keep = weak_from_this().lock();  // the parent may hold the last owner
    if (parent_) parent_->removeChild(this);
    if (removed_) return;
    // Set before the teardown, so that a further call returns above and no listener can be added
    // from here on.
    removed_ = true;
    dropListeners();
    Transitions::get().cancelObject(this);
    if (type == NodeType::Group) {
        auto* g = static_cast<Group*>(this);
        // Keep the children alive while each is taken down.
        ChildList kids;
        kids.swap(g->children_);
        for (auto& k : kids) {
            // Cleared first, or the child's removeSelf() would look for itself in a list the swap
            // has already emptied and keep its old parent pointer.
            k->parent_ = nullptr;
            k->removeSelf();
        }
    }
}

void DisplayObject::toFront() {
    if (!parent_) return;
    auto& v = parent_->children_;
    auto it = std::find_if(v.begin(), v.end(), [this](const ObjectPtr& p) { return p.get() == this; });
    // The end of the list is the top. B in [A, B, C, D] moves to give [A, C, D, B]; the order of
    // the others is kept.
    if (it != v.end()) std::rotate(it, it + 1, v.end());
}

void DisplayObject::toBack() {
    if (!parent_) return;
    auto& v = parent_->children_;
    auto it = std::find_if(v.begin(), v.end(), [this](const ObjectPtr& p) { return p.get() == this; });
    // The reverse move: C in [A, B, C, D] gives [C, A, B, D].
    if (it != v.end()) std::rotate(v.begin(), it, it + 1);
}

DisplayObject::Affine DisplayObject::localToContentTransform() const {
    Affine m = localAffine(*this);
    // Climbs from the object to the top, putting one more parent on the outside at each step.
    // Nothing is cached, so a moved ancestor counts at the next call.
    for (const DisplayObject* p = parent_; p; p = p->parent_) m = compose(localAffine(*p), m);
    return m;
}

void DisplayObject::localToContent(double lx, double ly, double& cx, double& cy) const {
    apply(localToContentTransform(), lx, ly, cx, cy);
}

void DisplayObject::contentToLocal(double cx, double cy, double& lx, double& ly) const {
    // A transform squeezed flat has no inverse; the answer is then (0, 0), which a caller cannot
    // tell from a real hit on the local origin.
    if (!applyInverse(localToContentTransform(), cx, cy, lx, ly)) {
        lx = 0;
        ly = 0;
    }
}

Bounds DisplayObject::contentBounds() const { return boxBounds(localToContentTransform(), 0, 0, width, height); }

// One ancestor that is invisible, fully transparent or removed is enough for false. The climb must
// also end at a stage layer, so a tree not attached to the stage is not shown. Clips of groups are
// not looked at here.
bool DisplayObject::isShownOnStage() const {
    const DisplayObject* o = this;
    for (;;) {
        if (!o->isVisible || o->alpha <= 0 || o->removed_) return false;
        if (!o->parent_) return isStageLayer(o);
        o = o->parent_;
    }
}

ListenerId DisplayObject::addTap(TapListener fn) {
    // An empty function or a removed object gets no listener, and the caller gets 0 in place of an
    // id.
    if (!fn || removed_) return 0;
    const ListenerId id = nextListenerId++;
    taps_.add(id, std::move(fn));
    return id;
}

ListenerId DisplayObject::addTouch(TouchListener fn) {
    if (!fn || removed_) return 0;
    const ListenerId id = nextListenerId++;
    touches_.add(id, std::move(fn));
    return id;
}

void DisplayObject::removeListener(ListenerId id) {
    if (!taps_.remove(id)) touches_.remove(id);
}

// The result goes back to Stage::tap(), which offers the tap to the next object below as long as
// it is false.
bool DisplayObject::dispatchTap(const TapEvent& e) {
    if (removed_) return false;
    auto keep = weak_from_this().lock();  // a listener may drop the last owner
    return taps_.call(e);
}

bool DisplayObject::dispatchTouch(const TouchEvent& e) {
    if (removed_) return false;
    auto keep = weak_from_this().lock();
    return touches_.call(e);
}

// ---- Group ----

Group::~Group() {
    // Children may have other owners and outlive the group, so their raw pointer to it must go.
    // They are not marked as removed and can be inserted elsewhere.
    for (auto& c : children_) c->parent_ = nullptr;
}

void Group::insert(const ObjectPtr& child) { insert(children_.size(), child); }

// Also serves to move a child, between groups or within one. A null, removed or own-ancestor child
// is silently refused, and the tree stays as it was.
void Group::insert(size_t index, const ObjectPtr& child) {
    if (!child || child.get() == this || child->removed_) return;
    // A group cannot go inside its own subtree.
    for (const DisplayObject* p = this; p; p = p->parent_)
        if (p == child.get()) return;
    // Held here: `child` may be the old parent's own pointer, which the removal drops.
    ObjectPtr keep = child;  // NOLINT(performance-unnecessary-copy-initialization)
    if (child->parent_) child->parent_->removeChild(child.get());
    // Limited only after the removal, which may have shortened this very list: inserting A at 3 in
    // [A, B, C] leaves [B, C], so the index becomes 2 and the result is [B, C, A].
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->parent_ = this;
}

// Detaches without taking down: the child keeps its listeners and can be inserted again, unlike
// after removeSelf().
void Group::removeChild(DisplayObject* child) {
    if (!child || child->parent_ != this) return;
    // Looked for from both ends at once: children taken off one by one, from
    // the front or from the back, are each found at once.
    const size_t n = children_.size();
    size_t at = n;
    // The two ends close in until they meet. With three children the order is 0, 2, 1 and 1 once
    // more, so the middle one is not missed.
    for (size_t i = 0, j = n; i < j; ++i) {
        if (children_[i].get() == child) {
            at = i;
            break;
        }
        if (children_[--j].get() == child) {
            at = j;
            break;
        }
    }
    if (at == n) return;
    // Must come before the erase, which may drop the last owner and destroy the child.
    children_[at]->parent_ = nullptr;
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(at));
}

void Group::clear() {
    ChildList kids;
    // The list is emptied before any child is taken down, so the loop runs over a list of its own
    // that changes to this group cannot disturb. The group itself stays usable.
    kids.swap(children_);
    for (auto& k : kids) {
        k->parent_ = nullptr;
        k->removeSelf();
    }
}

// Joins the content-space boxes of the visible children; the group's own width and height play no
// part. Alpha is not looked at, so a transparent child still widens the box.
Bounds Group::contentBounds() const {
    const Affine m = localToContentTransform();
    bool any = false;
    Bounds b;
    for (const auto& c : children_) {
        if (!c->isVisible) continue;
        const Bounds cb = c->contentBounds();
        if (!any) {
            b = cb;
            any = true;
        } else {
            b.xMin = std::min(b.xMin, cb.xMin);
            b.yMin = std::min(b.yMin, cb.yMin);
            b.xMax = std::max(b.xMax, cb.xMax);
            b.yMax = std::max(b.yMax, cb.yMax);
        }
    }
    if (!any) {
        double ox, oy;
        // With no visible child the box shrinks to the group's origin, a point of zero size. A
        // parent group includes that point in its own bounds.
        apply(m, 0, 0, ox, oy);
        return {ox, oy, ox, oy};
    }
    if (clip) {
        const Bounds cb = boxBounds(m, clip->xMin, clip->yMin, clip->xMax, clip->yMax);
        b.xMin = std::max(b.xMin, cb.xMin);
        b.yMin = std::max(b.yMin, cb.yMin);
        // Compared with the minimum already raised, so the box cannot turn inside out: children at
        // 300 to 400 under a clip of 0 to 200 give xMin 300 and xMax max(300, 200) = 300, a width
        // of 0.
        b.xMax = std::max(b.xMin, std::min(b.xMax, cb.xMax));
        b.yMax = std::max(b.yMin, std::min(b.yMax, cb.yMax));
    }
    return b;
}

// ---- Text ----

void TextObject::setText(const std::string& t) {
    text_ = t;
    // Goes up even when the text is the same as before.
    ++revision_;
    measure();
}

// To be called after a direct change to a field such as fontSize or wrapWidth: the assignment
// alone neither remeasures nor raises the revision.
void TextObject::touchStyle() {
    ++revision_;
    measure();
}

namespace {

// Width estimate of one code point: ASCII and half-width forms are narrow.
double glyphWidth(uint32_t cp, double fontSize) {
    // At font size 20 a narrow glyph counts 11 and any other 20, accented Latin letters included.
    if (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F)) return 0.55 * fontSize;
    return fontSize;
}

}  // namespace

void TextObject::measure() {
    double w = 0, h = 0;
    // A hook replaces the estimate below altogether, line breaking included.
    if (measureHooks().textSize) {
        std::tie(w, h) = measureHooks().textSize(*this);
    } else {
        // Lines broken as the renderer breaks them, each glyph estimated.
        const double lineHeight = fontSize * 1.2;
        int lines = 0;
        double widest = 0;
        size_t pos = 0;
        while (true) {
            const size_t nl = text_.find('\n', pos);
            const std::string para = text_.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            // Running totals make the width of any byte range one subtraction. At size 10, a
            // narrow letter, a wide three-byte character and another narrow letter give 0, 5.5,
            // 15.5, 15.5, 15.5, 21: bytes inside a character hold the total after it.
            std::vector<double> at(para.size() + 1, 0);  // estimated width up to each byte
            double sum = 0;
            size_t next = 0;
            for (const linebreak::CodePoint& cp : linebreak::codePoints(para)) {
                for (; next <= cp.byte; ++next) at[next] = sum;
                sum += glyphWidth(cp.c, fontSize);
            }
            // Fills the entries after the last character's start, up to the one past the end,
            // which a line reaching the end of the paragraph reads.
            for (; next <= para.size(); ++next) at[next] = sum;
            for (const auto& l :
                 linebreak::breakLines(para, wrapWidth, [&](size_t b, size_t e) { return at[e] - at[b]; })) {
                widest = std::max(widest, at[l.end] - at[l.begin]);
                ++lines;
            }
            // Checked after the paragraph is measured, so the piece behind the last newline is
            // handled too, even when it is empty.
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        w = widest;
        h = lines * lineHeight;
    }
    // A fixed wrap width or box height wins over the measured size; 0 or less means the measured
    // size is used.
    width = wrapWidth > 0 ? wrapWidth : w;
    height = boxHeight > 0 ? boxHeight : h;
}

MeasureHooks& measureHooks() {
    static MeasureHooks* hooks = new MeasureHooks;  // never destroyed, see Timers::get()
    return *hooks;
}

// ---- Picture headers ----

void PixelImage::touch() {
    // One counter for all, so a new image at a freed one's address never looks unchanged.
    static uint64_t next = 0;
    revision_ = ++next;
}

// Finds the pixel size without decoding the picture. The first 24 bytes settle a PNG; a JPEG needs
// a walk through its segments. Anything else, or a file cut short on the way, gives nullopt.
std::optional<std::pair<int, int>> readImageHeaderSize(const std::string& absPath) {
    std::ifstream in(absPath, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    const auto got = in.gcount();
    auto be32 = [](const unsigned char* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    };
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 24 && std::equal(png, png + 8, h)) {
        if (std::string(reinterpret_cast<char*>(h + 12), 4) != "IHDR") return std::nullopt;
        const uint32_t w = be32(h + 16), ht = be32(h + 20);
        // Larger values would not fit the int of the result.
        if (w == 0 || ht == 0 || w > 0x7FFFFFFF || ht > 0x7FFFFFFF) return std::nullopt;
        return std::pair<int, int>{static_cast<int>(w), static_cast<int>(ht)};
    }
    if (got < 4 || h[0] != 0xFF || h[1] != 0xD8) return std::nullopt;
    // JPEG: walk the segments up to a start-of-frame marker.
    in.clear();
    // Back to just behind the two start bytes. The clear() above is needed because a file shorter
    // than 24 bytes leaves the stream in a failed state, in which seekg() does not move.
    in.seekg(2);
    for (;;) {
        int c = in.get();
        if (c == EOF) return std::nullopt;
        if (c != 0xFF) return std::nullopt;
        int marker;
        do {
            marker = in.get();
        } while (marker == 0xFF);  // fill bytes
        if (marker == EOF) return std::nullopt;
        // These markers stand alone, with no length behind them; reading one would swallow the
        // next marker.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the scan
        unsigned char len[2];
        if (!in.read(reinterpret_cast<char*>(len), 2)) return std::nullopt;
        const int segLen = (len[0] << 8) | len[1];
        // The length counts its own two bytes, so less than 2 is malformed and would make the skip
        // below go backwards.
        if (segLen < 2) return std::nullopt;
        // The three values left out lie in the same range but do not start a frame.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            unsigned char f[5];
            if (segLen < 7 || !in.read(reinterpret_cast<char*>(f), 5)) return std::nullopt;
            // Behind one byte of sample precision comes the height, then the width: 2, 128, 3, 32
            // means 640 high and 800 wide.
            const int ht = (f[1] << 8) | f[2], w = (f[3] << 8) | f[4];
            if (w == 0 || ht == 0) return std::nullopt;
            return std::pair<int, int>{w, ht};
        }
        // Two bytes of the length are already read: a segment length of 16 skips 14 more.
        in.seekg(segLen - 2, std::ios::cur);
        if (!in) return std::nullopt;
    }
}

// ---- Stage ----

Stage& Stage::get() {
    static Stage* s = new Stage;  // never destroyed, see Timers::get()
    return *s;
}

Stage::Stage() : root_(std::make_shared<Group>()), overlay_(std::make_shared<Group>()) {
    root_->name = "root";
    overlay_->name = "overlay";
}

void Stage::reset() {
    GroupPtr oldRoot = root_, oldOverlay = overlay_;
    root_ = std::make_shared<Group>();
    overlay_ = std::make_shared<Group>();
    root_->name = "root";
    overlay_->name = "overlay";
    focus_.clear();
    starts_.clear();
    rootBlocked_ = 0;
    // Cleared last, when the new layers are in place and focus and touch starts are gone, so that
    // anything asking for the stage during the teardown finds the new, empty one.
    oldRoot->clear();
    oldOverlay->clear();
}

// Counts nested blocks: two blocks need two releases before the root gets input again. A release
// too many stays at 0 and does not cancel a later block.
void Stage::blockRootInput(bool block) { rootBlocked_ = std::max(0, rootBlocked_ + (block ? 1 : -1)); }

namespace {

struct HitWalk {
    double x, y;
    bool taps;
    std::vector<ObjectPtr>& out;

    bool wants(const DisplayObject& o) const { return taps ? o.hasTapListeners() : o.hasTouchListeners(); }

    // True when the point lies on something in this subtree; objects with
    // listeners are appended top-most first (a group after its children).
    bool walk(const ObjectPtr& obj, const Affine& parent, double parentAlpha) {
        const DisplayObject& o = *obj;
        if (!o.isVisible) return false;
        // Alpha multiplies down the tree, so a leaf under a fully transparent group counts as
        // transparent too.
        const double alpha = parentAlpha * o.alpha;
        const Affine m = compose(parent, localAffine(o));
        if (o.type == NodeType::Group) {
            const auto& g = static_cast<const Group&>(o);
            if (g.clip) {
                double lx, ly;
                // The clip is in the group's own coordinates. A point outside it rules out the
                // whole subtree, whatever the children cover.
                if (!applyInverse(m, x, y, lx, ly) || !g.clip->contains(lx, ly)) return false;
            }
            bool hit = false;
            const auto& kids = g.children();
            // The walk must stand left of the ||: the other way round, the first hit would keep
            // the children below from being visited and their listeners from being collected.
            for (size_t i = kids.size(); i-- > 0;) hit = walk(kids[i], m, alpha) || hit;
            // A group has no shape of its own: it is hit through its children, and a group without
            // any cannot be.
            if (hit && wants(o)) out.push_back(obj);
            return hit;
        }
        // isHitTestable lets a transparent object still take input; an invisible one has already
        // been turned away above.
        if (alpha <= 0 && !o.isHitTestable) return false;
        double lx, ly;
        if (!applyInverse(m, x, y, lx, ly) || !shapeContains(o, lx, ly)) return false;
        if (wants(o)) out.push_back(obj);
        // True even without a listener, so a plain child makes the group around it hit. Such an
        // object does not shield what lies below it either.
        return true;
    }
};

}  // namespace

std::vector<ObjectPtr> Stage::hits(double x, double y, bool taps) const {
    std::vector<ObjectPtr> out;
    HitWalk w{x, y, taps, out};
    const Affine id;
    // The overlay goes first, so its objects come before those of the root. Blocking the root
    // leaves the overlay's input working.
    w.walk(overlay_, id, 1);
    if (!rootInputBlocked()) w.walk(root_, id, 1);
    return out;
}

void Stage::tap(double x, double y) {
    TapEvent e;
    e.x = x;
    e.y = y;
    // The list is made before the first listener runs: objects added by a listener do not get this
    // tap, and the shared pointers keep the collected ones alive until the loop is done.
    for (const ObjectPtr& o : hits(x, y, true)) {
        if (o->removed()) continue;  // taken down by a listener above it
        e.target = o.get();
        if (o->dispatchTap(e)) return;
    }
}

void Stage::touch(TouchPhase phase, double x, double y, uint64_t touchId) {
    TouchEvent e;
    e.phase = phase;
    e.x = x;
    e.y = y;
    e.id = touchId;
    auto start = std::find_if(starts_.begin(), starts_.end(), [&](const TouchStart& s) { return s.id == touchId; });
    if (phase == TouchPhase::Began) {
        // A start left over under the same id, from a touch that did not end, is overwritten, so
        // an id has one entry at most.
        if (start != starts_.end())
            *start = {touchId, x, y};
        else
            starts_.push_back({touchId, x, y});
        e.xStart = x;
        e.yStart = y;
    } else if (start != starts_.end()) {
        e.xStart = start->x;
        e.yStart = start->y;
    } else {
        // A touch whose beginning was not seen starts where it is now, so the distance moved comes
        // out as 0.
        e.xStart = x;
        e.yStart = y;
    }
    const bool last = phase == TouchPhase::Ended || phase == TouchPhase::Cancelled;

    ObjectPtr focused;
    auto f = std::find_if(focus_.begin(), focus_.end(), [&](const Focus& fo) { return fo.id == touchId; });
    if (f != focus_.end()) {
        focused = f->obj.lock();
        if (!focused || focused->removed()) {
            // The focused object is gone: the touch falls back to whatever lies under it.
            focus_.erase(f);
            focused.reset();
        }
    }
    if (focused) {
        e.target = focused.get();
        // A focused object gets the event wherever the touch is, even with the root blocked. Its
        // answer is ignored, and nothing else gets the event.
        focused->dispatchTouch(e);
    } else {
        for (const ObjectPtr& o : hits(x, y, false)) {
            if (o->removed()) continue;
            e.target = o.get();
            if (o->dispatchTouch(e)) break;
        }
    }
    if (last) {
        // Done after the dispatch, so listeners of the last event still see the focus. Entries are
        // looked up by id again, since a listener may have changed the lists and made the
        // iterators found above invalid.
        std::erase_if(focus_, [&](const Focus& fo) { return fo.id == touchId; });
        std::erase_if(starts_, [&](const TouchStart& s) { return s.id == touchId; });
    }
}

void Stage::setFocus(DisplayObject* obj, uint64_t touchId) {
    // The old focus of this touch goes in any case, so passing null simply releases it. The new
    // one is held weakly and does not keep the object alive.
    std::erase_if(focus_, [&](const Focus& fo) { return fo.id == touchId; });
    if (!obj || obj->removed()) return;
    std::weak_ptr<DisplayObject> w = obj->weak_from_this();
    if (w.expired()) return;
    focus_.push_back({touchId, w});
}

DisplayObject* Stage::focus(uint64_t touchId) const {
    for (const auto& fo : focus_) {
        if (fo.id != touchId) continue;
        auto p = fo.obj.lock();
        return p && !p->removed() ? p.get() : nullptr;
    }
    return nullptr;
}

namespace {

// The top-most visible object under `o` that `match` takes; one scrolled out
// of a clip is not shown (its centre must be inside).
const DisplayObject* findIn(const DisplayObject& o, const Affine& parent,
                            const std::function<bool(const DisplayObject&)>& match) {
    if (!o.isVisible || o.alpha <= 0) return nullptr;
    const Affine m = compose(parent, localAffine(o));
    // An object is tried before its children, so a matching group wins over a match inside it.
    if (match(o)) return &o;
    if (o.type != NodeType::Group) return nullptr;
    const auto& g = static_cast<const Group&>(o);
    const auto& kids = g.children();
    for (size_t i = kids.size(); i-- > 0;) {
        const DisplayObject* hit = findIn(*kids[i], m, match);
        if (!hit) continue;
        if (g.clip) {
            double cx, cy, lx, ly;
            hit->localToContent(hit->width / 2, hit->height / 2, cx, cy);
            // The centre goes out to content space and back into this group's coordinates, where
            // the clip is defined. Enclosing clips are tested in turn as the recursion returns. A
            // match scrolled out of view does not end the search: the siblings below are tried
            // next.
            if (!applyInverse(m, cx, cy, lx, ly) || !g.clip->contains(lx, ly)) continue;
        }
        return hit;
    }
    return nullptr;
}

}  // namespace

DisplayObject* Stage::findNamed(const std::string& name) const {
    const Affine id;
    auto match = [&](const DisplayObject& o) { return o.name == name; };
    // The overlay wins when both layers hold the name. The tree keeps ownership of the object
    // returned.
    if (auto* o = findIn(*overlay_, id, match)) return const_cast<DisplayObject*>(o);
    return const_cast<DisplayObject*>(findIn(*root_, id, match));
}

TextObject* Stage::findText(const std::string& text) const {
    const Affine id;
    auto match = [&](const DisplayObject& o) {
        return o.type == NodeType::Text && static_cast<const TextObject&>(o).text() == text;
    };
    const DisplayObject* o = findIn(*overlay_, id, match);
    if (!o) o = findIn(*root_, id, match);
    // The cast to TextObject holds because the match accepts text nodes alone; null passes through
    // unchanged.
    return static_cast<TextObject*>(const_cast<DisplayObject*>(o));
}

// ---- Constructors ----

namespace {

template <class T>
std::shared_ptr<T> place(Group* parent, std::shared_ptr<T> obj) {
    // Without a parent the object goes into the root layer, on top of what is there.
    Group* g = parent ? parent : Stage::get().root().get();
    g->insert(obj);
    return obj;
}

bool isFile(const std::string& path) {
    std::error_code ec;
    // With an error code the check answers false where it would otherwise throw.
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

GroupPtr newGroup(Group* parent) { return place(parent, std::make_shared<Group>()); }

namespace {

std::shared_ptr<ImageObject> makeImage(Group* parent, const std::string& path, BaseDir base,
                                       std::optional<std::pair<double, double>> size) {
    const std::string abs = Files::get().resolve(base, path);
    if (!isFile(abs)) return nullptr;
    if (!size) {
        // The natural size, from the media layer or the file header.
        const auto px = measureHooks().imageSize ? measureHooks().imageSize(abs) : readImageHeaderSize(abs);
        // Given up before the object is made, so a picture of unknown size leaves nothing in the
        // tree.
        if (!px) return nullptr;
        // One pixel of the file counts as one content unit; the screen scale plays no part.
        size = std::pair<double, double>(px->first, px->second);
    }
    auto img = std::make_shared<ImageObject>();
    img->path = path;
    img->baseDir = base;
    img->resolvedPath = abs;
    img->width = size->first;
    img->height = size->second;
    return place(parent, img);
}

}  // namespace

std::shared_ptr<ImageObject> newImage(Group* parent, const std::string& path, BaseDir base) {
    return makeImage(parent, path, base, std::nullopt);
}

// The size given is taken as it is and the header is not read, but the file must exist or the
// result is null.
std::shared_ptr<ImageObject> newImageRect(Group* parent, const std::string& path, double w, double h, BaseDir base) {
    return makeImage(parent, path, base, std::pair<double, double>(w, h));
}

std::shared_ptr<RectObject> newRect(Group* parent, double x, double y, double w, double h) {
    auto r = std::make_shared<RectObject>();
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    return place(parent, r);
}

std::shared_ptr<RoundedRectObject> newRoundedRect(Group* parent, double x, double y, double w, double h,
                                                  double radius) {
    auto r = std::make_shared<RoundedRectObject>();
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->cornerRadius = radius;
    return place(parent, r);
}

std::shared_ptr<CircleObject> newCircle(Group* parent, double x, double y, double radius) {
    auto c = std::make_shared<CircleObject>();
    c->x = x;
    c->y = y;
    // Stored as the diameter: radius 50 gives a 100 x 100 box, which the hit test halves again.
    c->width = c->height = 2 * radius;
    return place(parent, c);
}

std::shared_ptr<TextObject> newText(Group* parent, const TextOptions& o) {
    auto t = std::make_shared<TextObject>();
    t->x = o.x;
    t->y = o.y;
    t->wrapWidth = o.width;
    t->boxHeight = o.height;
    t->font = o.font;
    t->fontSize = o.fontSize;
    t->align = o.align;
    t->embossed = o.embossed;
    // Comes after the fields above, because it measures at once with the wrap width, box height
    // and font size set there.
    t->setText(o.text);
    return place(parent, t);
}

}  // namespace platform
