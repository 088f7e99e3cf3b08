#pragma once
// The display tree: groups, pictures, rectangles, rounded rectangles, circles,
// texts. Positions are content units of the 640 x 1136 canvas; (x, y) is where
// the object's anchor point sits in its parent (anchor 0.5/0.5 = centre, the
// default; groups have their origin at (x, y) and ignore anchors).
// Tap and touch listeners return true to consume the event.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/callback_list.hpp"
#include "platform/runtime.hpp"

namespace platform {

struct Color {
    double r = 255, g = 255, b = 255, a = 255;  // 0..255
};

struct Bounds {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    double width() const { return xMax - xMin; }
    double height() const { return yMax - yMin; }
    bool contains(double x, double y) const { return x >= xMin && x <= xMax && y >= yMin && y <= yMax; }
};

enum class BaseDir { Resource, Documents, Temporary };

enum class NodeType { Group, Image, Rect, RoundedRect, Circle, Text };
const char* nodeTypeName(NodeType t);

enum class TouchPhase { Began, Moved, Ended, Cancelled };
const char* touchPhaseName(TouchPhase p);

class DisplayObject;
class Group;
using ObjectPtr = std::shared_ptr<DisplayObject>;
using GroupPtr = std::shared_ptr<Group>;

struct TapEvent {
    DisplayObject* target = nullptr;
    double x = 0, y = 0;  // content coordinates
    int numTaps = 1;
};

struct TouchEvent {
    DisplayObject* target = nullptr;
    TouchPhase phase = TouchPhase::Began;
    double x = 0, y = 0;  // content coordinates now
    double xStart = 0, yStart = 0;
    uint64_t id = 0;  // touch id
};

using TapListener = std::function<bool(const TapEvent&)>;
using TouchListener = std::function<bool(const TouchEvent&)>;

class DisplayObject : public std::enable_shared_from_this<DisplayObject> {
public:
    explicit DisplayObject(NodeType t);
    virtual ~DisplayObject();

    const NodeType type;
    // Unique in the run (an address is used again once freed).
    uint64_t serial() const { return serial_; }
    std::string name;  // free label, shown by dump

    double x = 0, y = 0;
    double width = 0, height = 0;  // unscaled size (groups: ignored, see contentBounds)
    double anchorX = 0.5, anchorY = 0.5;
    double xScale = 1, yScale = 1;
    double rotation = 0;  // degrees, clockwise, about the anchor point
    double alpha = 1;     // 0..1
    bool isVisible = true;
    bool isHitTestable = false;  // receive hits even while invisible / alpha 0
    Color fill;                  // fill colour (pictures: tint)
    Color stroke{0, 0, 0, 0};
    double strokeWidth = 0;

    Group* parent() const { return parent_; }
    bool removed() const { return removed_; }
    void removeSelf();  // leaves the parent, drops listeners, cancels its transitions
    void toFront();
    void toBack();

    // Affine transform from this object's local space (origin at its top-left
    // corner for shapes, at (0,0) for groups) to content coordinates.
    struct Affine {
        double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    };
    Affine localToContentTransform() const;
    void localToContent(double lx, double ly, double& cx, double& cy) const;
    void contentToLocal(double cx, double cy, double& lx, double& ly) const;
    // Axis-aligned bounds in content coordinates (groups: union of visible children).
    virtual Bounds contentBounds() const;
    // Effective alpha and visibility through the parents.
    bool isShownOnStage() const;

    ListenerId addTap(TapListener fn);
    ListenerId addTouch(TouchListener fn);
    void removeListener(ListenerId id);
    bool hasTapListeners() const { return !taps_.empty(); }
    bool hasTouchListeners() const { return !touches_.empty(); }

    // Called by the input dispatcher; true when a listener consumed it.
    bool dispatchTap(const TapEvent& e);
    bool dispatchTouch(const TouchEvent& e);

protected:
    friend class Group;
    uint64_t serial_;
    Group* parent_ = nullptr;
    bool removed_ = false;
    void dropListeners();
    CallbackList<TapListener> taps_;
    CallbackList<TouchListener> touches_;
};

// A group's children, back to front. Taking one off either end costs the
// same however many there are.
using ChildList = std::deque<ObjectPtr>;

class Group : public DisplayObject {
public:
    Group() : DisplayObject(NodeType::Group) {}
    ~Group() override;
    const ChildList& children() const { return children_; }
    size_t numChildren() const { return children_.size(); }
    // Inserting an object that has a parent moves it. Index is 0-based, clamped.
    void insert(const ObjectPtr& child);
    void insert(size_t index, const ObjectPtr& child);
    // Detaches the child (it keeps its listeners; removeSelf() destroys).
    void removeChild(DisplayObject* child);
    void clear();  // removeSelf() every child
    Bounds contentBounds() const override;

    // Clip rectangle in this group's local coordinates: children are drawn and
    // hit only inside it (scroll views).
    std::optional<Bounds> clip;

private:
    friend class DisplayObject;
    ChildList children_;
};

// Pixels drawn in memory (a rendered web page): 32-bit ARGB, row by row.
// Whoever changes them calls touch(), so the renderer uploads them again.
struct PixelImage {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    uint64_t revision() const { return revision_; }
    void touch();

private:
    uint64_t revision_ = 0;
};

class ImageObject : public DisplayObject {
public:
    ImageObject() : DisplayObject(NodeType::Image) {}
    std::string path;  // relative to the base directory
    BaseDir baseDir = BaseDir::Resource;
    std::string resolvedPath;            // absolute file path
    std::shared_ptr<PixelImage> pixels;  // set: drawn from these instead of a file
};

class RectObject : public DisplayObject {
public:
    RectObject() : DisplayObject(NodeType::Rect) {}
};

class RoundedRectObject : public DisplayObject {
public:
    RoundedRectObject() : DisplayObject(NodeType::RoundedRect) {}
    double cornerRadius = 0;
};

class CircleObject : public DisplayObject {
public:
    CircleObject() : DisplayObject(NodeType::Circle) {}
    double radius() const { return width / 2; }
};

enum class TextAlign { Left, Center, Right };

class TextObject : public DisplayObject {
public:
    TextObject() : DisplayObject(NodeType::Text) {}
    const std::string& text() const { return text_; }
    void setText(const std::string& t);  // re-measures
    std::string font = "regular";        // "regular" or "bold" (Noto Sans CJK JP)
    double fontSize = 24;
    double wrapWidth = 0;  // 0 = one line per paragraph, no wrapping
    double boxHeight = 0;  // 0 = as tall as the text
    TextAlign align = TextAlign::Left;
    bool embossed = false;
    // Bumped whenever the text or its style changes; the renderer caches by it.
    uint64_t revision() const { return revision_; }
    void touchStyle();  // call after changing font/size/width; re-measures

private:
    std::string text_;
    uint64_t revision_ = 0;
    void measure();
};

// Size providers set by the media layer (SDL). Without them pictures take
// their size from the PNG/JPEG header and texts are estimated.
struct MeasureHooks {
    std::function<std::optional<std::pair<int, int>>(const std::string& absPath)> imageSize;
    std::function<std::pair<double, double>(const TextObject&)> textSize;
};
MeasureHooks& measureHooks();

// Reads width/height from a PNG or JPEG file header.
std::optional<std::pair<int, int>> readImageHeaderSize(const std::string& absPath);

// The stage: root of everything drawn, in content coordinates.
class Stage {
public:
    static Stage& get();
    GroupPtr root() const { return root_; }
    // Top layer above the root for native alerts and platform dialogs.
    GroupPtr overlayRoot() const { return overlay_; }

    // Input, content coordinates. Hit testing is top-most first over visible
    // objects (alpha > 0 or isHitTestable); a listener returning true consumes,
    // otherwise the event goes to what lies below. The top layer is tested first.
    void tap(double x, double y);
    void touch(TouchPhase phase, double x, double y, uint64_t touchId = 1);
    // Focus: all later touch phases of that touch id go to this object only.
    void setFocus(DisplayObject* obj, uint64_t touchId = 1);
    DisplayObject* focus(uint64_t touchId = 1) const;

    // Top-most visible text object whose text equals `text` (driver tap-text).
    TextObject* findText(const std::string& text) const;
    // Top-most visible object of that name (driver tap-name).
    DisplayObject* findNamed(const std::string& name) const;

    // While blocked (scene effects), taps and touches skip the root; the top
    // layer still gets them. Counted: each block needs its unblock.
    void blockRootInput(bool block);
    bool rootInputBlocked() const { return rootBlocked_ > 0; }

    void reset();  // tests

private:
    Stage();
    GroupPtr root_;
    GroupPtr overlay_;
    struct Focus {
        uint64_t id;
        std::weak_ptr<DisplayObject> obj;
    };
    std::vector<Focus> focus_;
    struct TouchStart {
        uint64_t id;
        double x, y;
    };
    std::vector<TouchStart> starts_;
    int rootBlocked_ = 0;
    std::vector<ObjectPtr> hits(double x, double y, bool taps) const;
};

// Constructors (display.newGroup, newImage, newImageRect, newRect, ...).
// A parent of nullptr puts the object into Stage::root().
GroupPtr newGroup(Group* parent = nullptr);
// Natural size; nullptr when the file does not exist or cannot be read.
std::shared_ptr<ImageObject> newImage(Group* parent, const std::string& path, BaseDir base = BaseDir::Resource);
// Given size; nullptr when the file does not exist.
std::shared_ptr<ImageObject> newImageRect(Group* parent, const std::string& path, double w, double h,
                                          BaseDir base = BaseDir::Resource);
std::shared_ptr<RectObject> newRect(Group* parent, double x, double y, double w, double h);
std::shared_ptr<RoundedRectObject> newRoundedRect(Group* parent, double x, double y, double w, double h, double radius);
std::shared_ptr<CircleObject> newCircle(Group* parent, double x, double y, double radius);
struct TextOptions {
    std::string text;
    double x = 0, y = 0;
    double width = 0, height = 0;  // wrap width and box height, 0 = none
    std::string font = "regular";
    double fontSize = 24;
    TextAlign align = TextAlign::Left;
    bool embossed = false;
};
std::shared_ptr<TextObject> newText(Group* parent, const TextOptions& o);

}  // namespace platform
