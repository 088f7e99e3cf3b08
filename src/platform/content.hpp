#pragma once
// The content area: a 640 x 1136 canvas scaled uniformly to fit the screen.
// The canvas is centred horizontally and aligned to the top: content y 0 is the
// top of the screen and y _H its bottom, so a taller screen shows more below
// 1136 and a wider one shows bands left and right.
#include <string>

namespace platform {

constexpr double kContentWidth = 640;
constexpr double kContentHeight = 1136;

class Content {
public:
    static Content& get();
    void configure(int screenW, int screenH, const std::string& platformName);
    int screenWidth() const { return screenW_; }
    int screenHeight() const { return screenH_; }
    const std::string& platformName() const { return platform_; }

    double scale() const;          // screen pixels per content unit
    double offsetX() const;        // screen pixels of the left band
    double offsetY() const;        // screen pixels of the top band
    double visibleWidth() const;   // content units the screen shows horizontally
    double visibleHeight() const;  // content units the screen shows vertically

    // The game's measures: _W, _H, _SH.
    double W() const { return kContentWidth; }
    double H() const;   // visible height in content units
    double SH() const;  // 45 on Android, else (H - 1136) * 0.5

    // Screen pixels <-> content units (left bands give negative x).
    void screenToContent(double sx, double sy, double& cx, double& cy) const;
    void contentToScreen(double cx, double cy, double& sx, double& sy) const;

private:
    Content();
    int screenW_ = 640, screenH_ = 1136;
    std::string platform_ = "Android";
};

}  // namespace platform
