#pragma once
// Controller.header: the strip at the top of the play, charge and album
// screens: the book count, the dislike meter and, on the play screen, the
// fever, recovery-share and screenshot-share buttons with their captions.
//
// The module is the event source of every instance: a tap dispatches
// {"name": "header-tapEventListener", "value": "fever" | "twitter" | "photo" | "settings",
//  "target": name of the tap area} from header(), so a scene registers once.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Widget/badge.hpp"
#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class HeaderInstance {
public:
    static constexpr double kStripHeight = 113;
    static constexpr double kButtonSize = 100;
    static constexpr double kButtonY = 70;
    static constexpr double kFeverFromRight = 280;
    static constexpr double kShareFromRight = 170;
    static constexpr double kPhotoFromRight = 55;
    static constexpr double kBadgeMargin = 4;  // the screenshot badge from the screen's edges
    static constexpr double kCaptionGap = 28;  // below the button's lower edge
    static constexpr double kCaptionWidth = 100;
    // The settings button: under the meter's right end, left of the fever caption, clear of every other element.
    static constexpr double kSettingsX = 266, kSettingsY = 150, kSettingsSize = 64;
    // The book count, centred at x 135 in its pill (68..190): rows up to four
    // digits (102) show full size, longer ones are scaled down to that width.
    static constexpr double kCountX = 135;
    static constexpr double kCountY = 70;
    static constexpr double kCountWidth = 102;

    HeaderInstance() = default;
    ~HeaderInstance();  // hides: an instance that goes takes its header with it
    HeaderInstance(const HeaderInstance&) = delete;
    HeaderInstance& operator=(const HeaderInstance&) = delete;

    // Builds the header (again after hide), follows the counters, draws the
    // count and the meter, sets both captions for nothing to count, and drops
    // the buttons unless `withButtons`. Returns the header's group.
    platform::GroupPtr show(bool withButtons = false);
    // Stops following the counters and removes the header.
    void hide();
    // Redraws the book count and the dislike meter.
    void reloadPoint();
    // Each value: null = leave that caption; -1 = nothing to count; otherwise
    // a minutes:seconds text. Only while the buttons are shown.
    void updateTimer(const nlohmann::json& fever, const nlohmann::json& share);
    // The screenshot badge shows the record's `is_share`, hidden while it is 0.
    void updatePhoto();
    // Removes the option picture, the buttons, their captions and the badge.
    void removeBtn();

    // The caption texts and sizes for the given values (null when the value
    // is absent), as updateTimer writes them.
    struct Caption {
        std::string text;
        double size;
    };
    static Caption feverCaption(const nlohmann::json& value);
    static Caption shareCaption(const nlohmann::json& value);

    // Elements, null while not shown.
    platform::GroupPtr group;
    platform::GroupPtr btnGroup;
    std::shared_ptr<number::NumberImage> pointImage;
    platform::ObjectPtr meter;
    std::shared_ptr<platform::TextObject> feverText, shareText;
    std::shared_ptr<badge::Badge> photoBadge;

private:
    Listener listener_;
    platform::ObjectPtr tapArea(const std::string& value, double cx, double cy = kButtonY, double size = kButtonSize);
    std::shared_ptr<platform::TextObject> caption(double cx);
    void follow(bool on);
};

class Header : public EventEmitter {
public:
    // `new` of the module: the options are not used.
    std::shared_ptr<HeaderInstance> new_(const nlohmann::json& options = nullptr);
};

Header& header();
void resetHeader();  // tests: no listeners

}  // namespace kumori
