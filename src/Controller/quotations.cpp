/*
 * Puts one story entry on an overlay and lets the player share it. The scene callbacks drive
 * enter() and leave(), while the view reports back through a single listener. Share options are
 * built only from the view's create-finish event, so share taps before that do nothing. A back tap
 * just asks the platform to hide the overlay; the view is torn down in leave(). The interstitial
 * is hidden on entering and displayed again on leaving.
 */
#include "Controller/quotations.hpp"

#include "Controller/director.hpp"
#include "Model/user_model.hpp"
#include "Module/events.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "View/quotations_view.hpp"
#include "platform/modules.hpp"
#include "platform/scene.hpp"

namespace kumori {

namespace {

std::unique_ptr<Quotations>& instance() { return keptSlot<Quotations>(); }

// Gives nullopt for a non-object entry, a missing key or a non-string value, so {"action": 5}
// yields no action instead of a json type exception.
std::optional<std::string> textField(const nlohmann::json& entry, const char* key) {
    auto it = entry.is_object() ? entry.find(key) : entry.end();
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Quotations::Quotations() {
    listener_ = makeListener([this](const Event& e) { onEvent(e); });
}

// Resetting the kept object while the overlay is up still detaches the listener and restores the
// interstitial.
Quotations::~Quotations() {
    if (shown) leave();
}

ShareOptionsPtr Quotations::shareOptions(const nlohmann::json& entry) {
    auto o = std::make_shared<ShareOptions>();
    o->type = "story";
    o->service = "twitter";
    o->image = ShareImageOption{globals().ImgDir + "share/basic.jpg", std::nullopt};
    o->action = textField(entry, "action");
    o->response = textField(entry, "response");
    o->message = globals().default_message;
    o->url = globals().urlBase + "sc.php";
    o->listener = [](const Event&) {};
    return o;
}

void Quotations::enter(const nlohmann::json& entry) {
    // A second enter() while shown is ignored: the first entry stays until leave().
    if (shown) return;
    shown = true;
    options.reset();
    // Attached before create(), so a finish event sent from within that call is heard too.
    quotations_view().addEventListener(listener_);
    quotations_view().create(entry);
    analytics().logEvent("quotations");
    ads().hide("interstitial");
}

void Quotations::leave() {
    if (!shown) return;
    shown = false;
    quotations_view().destroy();
    quotations_view().removeEventListener(listener_);
    options.reset();
    ads().display("interstitial");
    director().createAds(UserInfo::page_interval());
}

void Quotations::onEvent(const Event& e) {
    const std::string name = eventText(e, "name");
    if (name == event::quotationsViewCreateFinish) {
        // An event without "value" passes null, which still gives shareable options, with action
        // and response unset.
        options = shareOptions(e.value("value", nlohmann::json()));
    } else if (name == event::quotationsViewTapEventListener) {
        const std::string value = eventText(e, "value");
        if (value == "back") {
            platform::Scenes::get().hideOverlay();
        } else if (options && value == "twitter") {
            share().twitter(options);
        } else if (options && value == "line") {
            share().line(options);
        }
    }
}

Quotations& quotations() {
    auto& q = instance();
    if (!q) q = std::make_unique<Quotations>();
    return *q;
}

void resetQuotations() { instance().reset(); }

void registerQuotationsScene() {
    platform::Scenes::get().registerScene(
        Quotations::kScene,
        platform::sceneFactory({[](const platform::SceneEvent& e, platform::Group*) { quotations().enter(e.params); },
                                [] { quotations().leave(); },
                                [] {
                                    // After an earlier leave() this does nothing.
                                    if (quotations().shown) quotations().leave();
                                }}));
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kQuotationsEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.quotations", resetQuotations);

}  // namespace kumori
