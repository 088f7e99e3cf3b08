#pragma once
// Scenes registered by name (composer). Notices, in order, for a change from A
// to B: A will-hide, B create (first time), B will-show, A did-hide, B did-show;
// a purged scene gets destroy. The app navigates by the scene names of the game
// ("Controller.play").
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/display.hpp"

namespace platform {

struct SceneEvent {
    enum class Phase { Will, Did } phase = Phase::Will;
    nlohmann::json params;  // null when none
    std::string parent;     // overlays: the scene beneath
};

class Scene {
public:
    virtual ~Scene() = default;
    GroupPtr view;  // created by the manager before create()
    virtual void create(const SceneEvent&) {}
    virtual void show(const SceneEvent&) {}  // Will = about to appear, Did = appeared
    virtual void hide(const SceneEvent&) {}  // Will = leaving, Did = left
    virtual void destroy(const SceneEvent&) {}
};

struct GotoOptions {
    std::string effect;     // "" = none, "fade", "crossFade", "slideLeft", ...
    double time = 500;      // ms of the effect
    nlohmann::json params;  // handed to the scene's events
    bool isModal = false;   // overlays: block touches to the scene beneath
};

// A scene whose about-to-appear, leaving and destroyed notices call the given
// functions: the game keeps a scene's logic in its controller.
struct SceneHandlers {
    std::function<void(const SceneEvent&, Group* view)> willShow;
    std::function<void()> willHide;
    std::function<void()> destroyed;
};

class Scenes {
public:
    static Scenes& get();
    using Factory = std::function<std::unique_ptr<Scene>()>;
    void registerScene(const std::string& name, Factory f);
    bool isRegistered(const std::string& name) const;

    // Unknown names are a programming error: returns false and changes nothing.
    bool gotoScene(const std::string& name, const GotoOptions& o = {});
    void removeHidden();  // destroy every cached scene but the current one
    void removeScene(const std::string& name);
    bool showOverlay(const std::string& name, const GotoOptions& o = {});
    void hideOverlay(const std::string& effect = "", double time = 0);

    std::string current() const;   // "" before the first scene
    std::string previous() const;  // name of the scene before the current
    std::string overlay() const;   // "" when none
    Scene* currentScene() const;
    GroupPtr stageGroup() const;  // the group scenes' views live in (under Stage root)

    // Frame loop (after transitions): ends a finished effect and runs the
    // scene changes asked for while one was in progress.
    void update();
    bool isChanging() const;  // an effect is running (touches are blocked)

    void reset();  // tests: destroy everything, forget registrations

private:
    Scenes();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ~Scenes();
};

// A factory of scenes that forward their notices to the handlers.
Scenes::Factory sceneFactory(SceneHandlers h);

}  // namespace platform
