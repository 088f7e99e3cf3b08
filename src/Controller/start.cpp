/*
 * Brings up the player's record and counters, then gets a user profile and leaves for the next
 * scene. willShow() starts listening, loads the record, and either re-inits the cached user or
 * registers a new one; the model's init event comes back through onEvent(), which moves on. The
 * two recovery clocks live in slots of their own, apart from the Start object, so resetting the
 * scene leaves them running.
 */
#include "Controller/start.hpp"

#include <optional>

#include "Controller/director.hpp"
#include "Module/events.hpp"
#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Service/strength.hpp"
#include "Model/user_model.hpp"
#include "Module/kept.hpp"
#include "Plugin/share/share.hpp"
#include "View/start_view.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

std::unique_ptr<Start>& instance() { return keptSlot<Start>(); }

// The name picks the slot, and any name but "share_timer" gives the fever clock. The seconds count
// only when the clock is created; later calls get it back as it stands.
std::shared_ptr<Watch>& timerSlot(const char* name, double seconds) {
    static std::shared_ptr<Watch> share, fever;
    auto& slot = std::string_view(name) == "share_timer" ? share : fever;
    if (!slot) {
        slot = watch::newWatch(name);
        slot->setRecoverTime(seconds);
    }
    return slot;
}

bool usable(const nlohmann::json* v) { return v && !v->is_null(); }

}  // namespace

Start::Start() {
    director();
    strength();
    experience();
    share_timer();
    fever_timer();
    movedOn = false;
    listener = makeListener([this](const Event& e) { onEvent(e); });
}

void Start::willShow() {
    // Listening starts before init() or register_() below, so an answer given at once is not
    // missed; clearing movedOn lets a second showing move on again.
    user_model().addEventListener(listener);
    movedOn = false;
    start_view().create();

    // The profile cache: both uid and token are needed to re-init.
    std::optional<nlohmann::json> uid, token;
    if (auto cached = UserModel::readCache()) {
        auto u = cached->find("uid");
        auto t = cached->find("token");
        if (u != cached->end() && usable(&*u)) uid = *u;
        if (t != cached->end() && usable(&*t)) token = *t;
    }

    // The record first: the counters read it.
    playerInfo().init();
    strength().init();
    experience().init();
    share().check();

    if (uid && token)
        user_model().init(*uid, *token);
    else
        user_model().register_();
}

void Start::leaving() {
    start_view().destroy();
    user_model().removeEventListener(listener);
}

void Start::onEvent(const Event& e) {
    auto name = e.is_object() ? e.find("name") : e.end();
    if (name == e.end() || *name != event::userModelInitListener) return;
    director().init();
    if (movedOn) return;
    // Set before the scene change, so a further init event runs director().init() again but does
    // not navigate twice.
    movedOn = true;
    auto& scenes = platform::Scenes::get();
    scenes.removeHidden();
    scenes.gotoScene(kNext);
}

Start& start() {
    auto& s = instance();
    if (!s) s = std::make_unique<Start>();
    return *s;
}

void resetStart() {
    auto& s = instance();
    if (s) user_model().removeEventListener(s->listener);
    s.reset();
}

Watch& share_timer() { return *timerSlot("share_timer", 1800); }
Watch& fever_timer() { return *timerSlot("fever_timer", 3600); }

// The slots are emptied, so the next share_timer() or fever_timer() builds a new clock; references
// taken earlier must not be used past this point.
void resetRecoveryTimers() {
    timerSlot("share_timer", 1800).reset();
    timerSlot("fever_timer", 3600).reset();
}

void registerStartScene() {
    platform::Scenes::get().registerScene(
        Start::kScene,
        platform::sceneFactory({[](const platform::SceneEvent&, platform::Group*) { start().willShow(); },
                                [] { start().leaving(); }, nullptr}));
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kStartEntered =
    platform::Modules::get().add(platform::Modules::Layer::Controller, "Controller.start", resetStart);
[[maybe_unused]] const bool kRecoveryTimersEntered = platform::Modules::get().add(
    platform::Modules::Layer::Controller, "Controller.start.recovery_timers", resetRecoveryTimers);

}  // namespace kumori
