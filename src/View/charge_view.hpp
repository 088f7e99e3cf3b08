#pragma once
// View.charge_view: the charge screen. Potions float without gravity in a
// physics box of four invisible walls, one picture per waiting potion of the
// charge model; the buttons around the box report taps.
//
// Events: "charge_view-tapEventListener" {value: "charge", "consume",
// "review", "share", "twitter" or "line"}, "charge_view-touchEventListener"
// {value: potion key, target}, "charge_view-create-finish",
// "charge_view-changeStatus-finish" {twitter, review},
// "charge_view-createPotions", "charge_view-createPotion", "charge_view-remove".
// A potion is named in events by its key (`value`, and `target` likewise).
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Widget/footer.hpp"
#include "Widget/header.hpp"
#include "Module/number.hpp"
#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class ChargeView : public EventEmitter {
public:
    static constexpr const char* kTag = "charge";  // the collect animations
    static constexpr int kKeyLength = 7;
    static constexpr double kForceScale = 1000;
    static constexpr int kForceMax = 6;  // fx, fy in -6..6
    static constexpr int kSpread = 100;  // start offset from the centre, -100..100

    // The box the potions move in: inside the four walls.
    struct Box {
        double xMin, yMin, xMax, yMax;
    };
    static Box box();

    std::map<std::string, platform::ObjectPtr> potion;  // key -> picture
    platform::GroupPtr group;                           // the whole screen, while it exists
    platform::GroupPtr potions;                         // layer of the pictures
    platform::ObjectPtr shareCapButton, reviewCapButton, consumeButton, recoverButton;
    platform::ObjectPtr lineArea, twitterArea;
    std::shared_ptr<number::NumberImage> itemCount;
    // Where the header and the footer go in the drawing order.
    platform::GroupPtr headerSlot, footerSlot;
    std::shared_ptr<HeaderInstance> headerView;
    std::shared_ptr<FooterInstance> footerView;

    ChargeView();
    ~ChargeView() override;
    ChargeView(const ChargeView&) = delete;
    ChargeView& operator=(const ChargeView&) = delete;

    // Builds the screen into `parent` (the stage when null) and starts the
    // physics world. Nothing when the screen exists; false then.
    bool create(platform::Group* parent = nullptr);
    // Stops the world and the animations, takes the screen down.
    void destroy();
    bool isShown() const { return group != nullptr; }

    // The collect animation of a potion, by key or picture; nothing for one
    // that is not (or no longer) a waiting potion of the view.
    void remove(const std::string& key);
    void remove(const platform::ObjectPtr& picture);
    // Redraws the item count; nothing without a number.
    void updateItem(const nlohmann::json& count);
    // Hides the cap buttons already used.
    void changeStatus();

    // Potions: one more, all cleared, or cleared and filled with n.
    void addPotion();
    void clearPotions();
    void fillPotions(int n);

    // The key of a picture, or "" when it is none of the view's potions.
    std::string keyOf(const platform::DisplayObject* picture) const;

private:
    void tapped(const std::string& value);
    void onModel(const Event& e);
    platform::ObjectPtr button(const std::string& image, double x, double y, const std::string& value,
                               bool swallowTouches);
    platform::ObjectPtr hitArea(double cx, double cy, const std::string& value);
    Listener modelListener_;
    struct Touch {
        platform::ListenerId touch = 0;
        bool focused = false;
        double cruise = -1;  // its speed after the step of its push (units / s); -1 before
    };
    std::map<const platform::DisplayObject*, Touch> touches_;  // waiting potions
    // Bounces and friction drift the potions' speed; every frame their mean is
    // steered back to the mean they had after their pushes, and their headings
    // kept off the axes.
    void keepSpeed();
    platform::ListenerId frameHook_ = 0;
};

ChargeView& charge_view();
void resetChargeView();  // tests: the screen destroyed, a fresh view

}  // namespace kumori
