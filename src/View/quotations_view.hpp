#pragma once
// View.quotations_view: one unlocked comeback over the album: the player's
// line as the title, the girlfriend's negative reply below it, and the back,
// Twitter and LINE buttons.
//
// Events: "quotations_view-tapEventListener" {value: "back" | "twitter" |
// "line", params: the entry (share buttons)}, "quotations_view-create-finish"
// {value: the entry} once grown in.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class QuotationsView : public EventEmitter {
public:
    static constexpr double kLayerFadeMs = 200;
    static constexpr double kLayerAlpha = 0.8;
    static constexpr double kGrowMs = 300;
    static constexpr double kFadeMs = 300;
    static constexpr double kLineInset = 150;  // title and comeback width: screen width minus this
    static constexpr double kLineFontSize = 35;
    static constexpr const char* kNoResponse = "NOT TEXT";

    // "『" + action + "』へのネガティブな返し"
    static std::string title(const nlohmann::json& entry);
    // The entry's `response`, "NOT TEXT" when it has none.
    static std::string response(const nlohmann::json& entry);

    QuotationsView() = default;
    ~QuotationsView() override;
    QuotationsView(const QuotationsView&) = delete;
    QuotationsView& operator=(const QuotationsView&) = delete;

    // Builds the overlay on top of the stage unless it exists (false then).
    bool create(const nlohmann::json& entry);
    // Fades the overlay out, then removes it.
    void destroy();
    bool isShown() const { return group != nullptr; }

    nlohmann::json entry;
    platform::GroupPtr group;  // the whole overlay while shown
    platform::ObjectPtr layer;
    platform::GroupPtr content;  // what grows in: picture, texts, buttons
    std::shared_ptr<platform::TextObject> titleText, responseText;

private:
    void tapped(const std::string& value);
};

QuotationsView& quotations_view();
void resetQuotationsView();  // tests: the overlay removed at once, a fresh view

}  // namespace kumori
