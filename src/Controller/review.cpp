#include "Controller/review.hpp"

#include "Module/events.hpp"
#include "Module/record_keys.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Module/btn.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Plugin/ads/ads.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"

namespace kumori {

std::string Review::imageUrl() { return globals().urlBase + "assets/review.jpg"; }

void Review::prepare(const std::function<void()>& callback) {
    // The image constructor fetches the picture into the cache; the object
    // itself is not wanted yet.
    if (auto picture = display::newImage(nullptr, imageUrl())) picture->removeSelf();
    // Must be set before the callback runs: show passes itself as the callback and would otherwise
    // call prepare again without end.
    prepared = true;
    if (callback) callback();
}

void Review::show() {
    if (popup) return;
    if (!prepared) {
        prepare([this] { show(); });
        return;
    }
    const auto& g = globals();
    if (g.isDeveloped) return;
    // One popup at a time: an ad page above would be drawn across this one.
    if (ads().covered()) {
        if (!waiting_) {
            waiting_ = true;
            ads().whenUncovered([this] {
                if (!waiting_) return;
                waiting_ = false;
                show();
            });
        }
        return;
    }
    waiting_ = false;

    popup = platform::newGroup(nullptr);
    popup->name = "review";
    // Banners are drawn above everything: they stay down while it is up.
    ads().cover("review", popup);
    answered_ = false;
    auto backdrop = platform::newRect(popup.get(), g.W / 2, g.H / 2, g.W, g.H);
    backdrop->fill = {0, 0, 0, 200};
    backdrop->alpha = 0;
    backdrop->isHitTestable = true;
    backdrop->addTap([](const platform::TapEvent&) { return true; });
    backdrop->addTouch([](const platform::TouchEvent&) { return true; });

    auto content = platform::newGroup(popup.get());
    content->x = g.W / 2;
    content->y = g.H / 2;
    // Content coordinates are relative to the screen centre, so the group grows from there.
    double top = 0, bottom = 0;
    // A picture still downloading is drawn into its placeholder later, and centred there too.
    auto placeholder = std::make_shared<std::weak_ptr<platform::DisplayObject>>();
    display::ImageOptions image;
    image.image = imageUrl();
    image.group = content.get();
    image.onComplete = [placeholder] {
        const auto shown = placeholder->lock();
        if (!shown || shown->type != platform::NodeType::Group) return;
        const auto ph = std::static_pointer_cast<platform::Group>(shown);
        for (const auto& drawn : ph->children()) {
            drawn->x = -drawn->width / 2;
            drawn->y = -drawn->height / 2;
        }
    };
    auto picture = display::newImage(image);
    if (picture && picture->type == platform::NodeType::Group) *placeholder = picture;
    if (picture) {
        picture->x = -picture->width / 2;
        picture->y = -picture->height / 2;
        top = picture->y;
        bottom = picture->y + picture->height;
    }
    auto tapped = [this](const std::string& value) {
        answered_ = true;
        sound().play("push");
        dispatchEvent({{"name", event::reviewTapEventListener}, {"value", value}});
    };
    btn::PushImageOptions close;
    close.image = g.ImgDir + "ads/close.png";
    close.x = g.W - 80 - g.W / 2;
    close.y = top - 80;
    close.group = content.get();
    if (auto b = btn::newPushImage(close)) {
        b->name = "close";
        b->addTap([tapped](const platform::TapEvent&) {
            tapped("close");
            return true;
        });
    }
    auto area = platform::newRect(content.get(), 0, bottom - 80, g.W - 100, 120);
    area->alpha = g.HitTestAlha;
    area->isHitTestable = true;
    area->name = "review";
    area->addTap([tapped](const platform::TapEvent&) {
        tapped("review");
        return true;
    });

    // A prompt closed or answered while it grew has nothing to show: the
    // screen must not take its ads down for it.
    std::weak_ptr<platform::Group> shown = popup;
    platform::popIn(
        content, 300,
        [this, shown](platform::DisplayObject*) {
            if (popup && popup == shown.lock() && !fading_ && !answered_ && !popup->removed())
                dispatchEvent({{"name", event::reviewShow}});
        },
        0.1);
    platform::TweenParams fade;
    fade.time = 300;
    fade.alpha = 1;
    platform::Transitions::get().to(backdrop, fade);
}

bool Review::remove() {
    waiting_ = false;
    if (popup && popup->removed()) popup.reset();  // taken down with its screen
    if (!popup || fading_) return true;            // a fade out already runs
    fading_ = true;
    auto group = popup;
    platform::TweenParams out;
    out.time = 230;
    out.easing = "inBack";
    out.alpha = 0;
    out.onComplete = [this, group](platform::DisplayObject*) {
        fading_ = false;
        group->removeSelf();
        if (popup == group) popup.reset();
        // Banners and a waiting interstitial once it is gone.
        ads().uncover("review");
    };
    platform::Transitions::get().to(group, out);
    dispatchEvent({{"name", event::reviewRemove}});
    return true;
}

bool Review::answerScreenEvent(const Event& e, bool& reviewPending) {
    const std::string name = eventText(e, "name");
    if (name == event::reviewShow) {
        ads().hide("interstitial");
    } else if (name == event::reviewRemove) {
        ads().display("interstitial");
    } else if (name == event::reviewTapEventListener) {
        const std::string value = eventText(e, "value");
        if (value == "review") {
            remove();
            reviewPending = true;
            openServerPage("sc.php");
        } else if (value == "close") {
            playerInfo().set(recordKey::review, numberJson(-playerInfo().number(recordKey::storyPhase, 1)));
            remove();
        }
    } else {
        return false;
    }
    return true;
}

Review& review() { return keptObject<Review>(); }

void resetReview() {
    // Assigning a fresh Review only drops the pointer, so the group is taken off the display
    // first.
    if (review().popup) review().popup->removeSelf();
    review() = Review{};
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kReviewEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.review", resetReview);

}  // namespace kumori
