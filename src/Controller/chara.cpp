/*
 * Runs the card overlay for one look: enter() creates the view and asks the catalogue for the
 * look, taps share the card or close the overlay, and leave() undoes the setup. The interstitial
 * ad is hidden for as long as the card is up. `options`, built for the current id on entry, is
 * what both share buttons post.
 */
#include "Controller/chara.hpp"

#include "Controller/director.hpp"
#include "Module/events.hpp"
#include "Service/playerInfo.hpp"
#include "Model/avatar_model.hpp"
#include "Model/user_model.hpp"
#include "Module/assets.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Plugin/ads/ads.hpp"
#include "Plugin/analytics/analytics.hpp"
#include "View/chara_view.hpp"
#include "platform/modules.hpp"
#include "platform/scene.hpp"

namespace kumori {

namespace {

std::unique_ptr<Chara>& instance() { return keptSlot<Chara>(); }

}  // namespace

Chara::Chara() {
    listener_ = makeListener([this](const Event& e) { onEvent(e); });
}

// A reset while the card is open still has to unregister the listener and bring the interstitial
// back.
Chara::~Chara() {
    if (shown) leave();
}

ShareOptionsPtr Chara::shareOptions(int look) {
    auto o = std::make_shared<ShareOptions>();
    o->type = "avatar";
    o->service = "twitter";
    o->image = ShareImageOption{globals().ImgDir + assets::shareBannerImage(look), std::nullopt};
    o->message = globals().default_message;
    o->url = globals().urlBase + "sc.php";
    // The outcome of the post is ignored, since nothing is granted for sharing a card.
    o->listener = [](const Event&) {};
    return o;
}

void Chara::enter(const nlohmann::json& params) {
    if (shown) return;
    shown = true;
    const nlohmann::json idParam = params.is_object() ? params.value("id", nlohmann::json()) : nlohmann::json();
    // A missing or unreadable id becomes 0 for the view. The raw `idParam` is kept beside it,
    // because after this conversion a missing id could not be told from a real 0.
    id = toInt(idParam).value_or(0);
    // 1-3. The card, filled by the catalogue's answer.
    chara_view().addEventListener(listener_);
    // The view is created before the catalogue is asked, so the card exists by the time the answer
    // comes.
    chara_view().create(id);
    if (!idParam.is_null()) avatar_model().get(idParam);
    // 4-6.
    analytics().logEvent("chara");
    options = shareOptions(id);
    ads().hide("interstitial");
}

void Chara::leave() {
    if (!shown) return;
    shown = false;
    chara_view().destroy();
    chara_view().removeEventListener(listener_);
    // Undoes the hide() made in enter(); without it the interstitial would stay hidden after the
    // card closes.
    ads().display("interstitial");
    director().createAds(UserInfo::page_interval());
}

void Chara::onEvent(const Event& e) {
    if (eventText(e, "name") != event::charaViewTapEventListener) return;
    const std::string value = eventText(e, "value");
    if (value == "close") {
        platform::Scenes::get().hideOverlay();
    } else if (value == "twitter" || value == "line") {
        // enter() creates the view before it fills `options`, so a tap that finds none builds them
        // here.
        if (!options) options = shareOptions(id);
        if (value == "twitter")
            share().twitter(options);
        else
            share().line(options);
    }
}

Chara& chara() {
    auto& c = instance();
    if (!c) c = std::make_unique<Chara>();
    return *c;
}

void resetChara() { instance().reset(); }

void registerCharaScene() {
    platform::Scenes::get().registerScene(
        Chara::kScene,
        platform::sceneFactory({[](const platform::SceneEvent& e, platform::Group*) { chara().enter(e.params); },
                                [] { chara().leave(); },
                                [] {
                                    if (chara().shown) chara().leave();
                                }}));
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kCharaEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.chara", resetChara);

}  // namespace kumori
