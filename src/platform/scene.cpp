/*
 * Switches between named scenes and one overlay, optionally with an animated effect. A call
 * becomes a request that runs at once, or waits in a queue while a scene callback or an effect is
 * under way. The request sends the Will events, moves the state to the new scene and starts the
 * transitions; finish then puts the views to rest and sends the Did events. Without an effect that
 * happens in the same call, otherwise in the update that finds the transitions ended. Scenes left
 * by a goto stay cached and hidden, while an overlay is destroyed when it closes.
 */
#include "platform/scene.hpp"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/content.hpp"
#include "platform/transition.hpp"

namespace platform {

namespace {

// Puts a view back to rest after an effect moved it.
void settle(DisplayObject& v) {
    v.x = 0;
    v.y = 0;
    v.xScale = 1;
    v.yScale = 1;
    v.rotation = 0;
    v.alpha = 1;
}

struct EffectMotion {
    double inX = 0, inY = 0;    // where the incoming view starts
    double outX = 0, outY = 0;  // where the outgoing view ends
    bool outMoves = true;       // false: the incoming view slides over it
};

// Offsets are one content width or height, as a view at rest sits at 0, 0. The slide effects push
// both views the same way. The from effects enter and leave on the same side, so an overlay shown
// with fromRight goes back to the right when hidden with it.
std::optional<EffectMotion> slideMotion(const std::string& e, double w, double h) {
    if (e == "slideLeft") return EffectMotion{w, 0, -w, 0, true};
    if (e == "slideRight") return EffectMotion{-w, 0, w, 0, true};
    if (e == "slideUp") return EffectMotion{0, h, 0, -h, true};
    if (e == "slideDown") return EffectMotion{0, -h, 0, h, true};
    if (e == "fromRight") return EffectMotion{w, 0, w, 0, false};
    if (e == "fromLeft") return EffectMotion{-w, 0, -w, 0, false};
    if (e == "fromTop") return EffectMotion{0, -h, 0, -h, false};
    if (e == "fromBottom") return EffectMotion{0, h, 0, h, false};
    return std::nullopt;
}

// Starts the transitions of an effect; empty when there is nothing to animate
// (no effect, an unknown one, or no time).
std::vector<TransitionId> startEffect(const std::string& effect, double time, const ObjectPtr& in,
                                      const ObjectPtr& out) {
    std::vector<TransitionId> ids;
    if (effect.empty() || !(time > 0) || (!in && !out)) return ids;
    Transitions& tr = Transitions::get();
    const double w = kContentWidth, h = Content::get().H();
    auto run = [&](const ObjectPtr& v, const TweenParams& p) {
        if (TransitionId id = tr.to(v, p)) ids.push_back(id);
    };
    const bool both = in && out;
    // With two views a fade or zoom runs in turns: for a fade of 400 the old view takes the first
    // 200, the new one waits 200 and uses the rest. A single view gets the whole time.
    const double half = both ? time / 2 : time;
    if (effect == "fade" || effect == "crossFade") {
        const bool cross = effect == "crossFade";
        if (out) {
            TweenParams p;
            p.time = cross ? time : half;
            p.alpha = 0;
            run(out, p);
        }
        if (in) {
            in->alpha = 0;
            TweenParams p;
            p.time = cross ? time : half;
            p.delay = cross || !both ? 0 : half;
            p.alpha = 1;
            run(in, p);
        }
    } else if (effect == "zoomOutIn") {
        if (out) {
            TweenParams p;
            p.time = half;
            p.easing = "inQuad";
            // Scaling works about the view's origin, so the position has to move in the same
            // tween: when the scale is 0.5, x is w / 4, which keeps the point w / 2 at w / 2.
            p.xScale = 0;
            p.yScale = 0;
            p.x = w / 2;  // scale about the screen centre
            p.y = h / 2;
            run(out, p);
        }
        if (in) {
            in->xScale = in->yScale = 0;
            in->x = w / 2;
            in->y = h / 2;
            TweenParams p;
            p.time = half;
            p.delay = both ? half : 0;
            p.easing = "outQuad";
            p.xScale = 1;
            p.yScale = 1;
            p.x = 0;
            p.y = 0;
            run(in, p);
        }
    } else if (auto m = slideMotion(effect, w, h)) {
        // A view that would otherwise stay put still has to leave when nothing comes in over it,
        // as when an overlay is hidden.
        if (out && (m->outMoves || !in)) {
            TweenParams p;
            p.time = time;
            p.easing = "inOutQuad";
            p.x = m->outX;
            p.y = m->outY;
            run(out, p);
        }
        if (in) {
            in->x = m->inX;
            in->y = m->inY;
            TweenParams p;
            p.time = time;
            p.easing = "inOutQuad";
            p.x = 0;
            p.y = 0;
            run(in, p);
        }
    }
    return ids;
}

}  // namespace

struct Scenes::Impl {
    enum class Kind { Goto, ShowOverlay, HideOverlay, RemoveHidden, RemoveScene };
    struct Request {
        Kind kind;
        std::string name;
        GotoOptions options;
    };
    struct Change {
        Kind kind;
        // Borrowed pointers: the cache or overlay owns the scenes. They stay valid through an
        // effect because removals asked for meanwhile wait in the queue.
        Scene* in = nullptr;
        Scene* out = nullptr;
        SceneEvent event;
        std::vector<TransitionId> ids;
    };

    std::map<std::string, Factory> registry;
    // Scenes keep their view and state here after being hidden, so going back to one skips the
    // factory and create.
    std::map<std::string, std::unique_ptr<Scene>> cache;
    // current changes when a goto starts, not when its effect ends; overlayName stays set until
    // the overlay has finished closing.
    std::string current, previous, overlayName, overlayParent;
    std::unique_ptr<Scene> overlay;
    ObjectPtr overlayBlocker;
    GroupPtr stage;
    std::optional<Change> active;  // an effect in progress
    int depth = 0;                 // inside a change or a notice
    std::deque<Request> queue;

    bool busy() const { return depth > 0 || active.has_value(); }

    GroupPtr stageGroup() {
        Group* root = Stage::get().root().get();
        // The group is made again when it was removed or the stage has a new root; it goes in at
        // index 0, before the root's other children.
        if (!stage || stage->removed() || stage->parent() != root) {
            stage = std::make_shared<Group>();
            stage->name = "scenes";
            root->insert(0, stage);
        }
        return stage;
    }

    Scene* cached(const std::string& name) const {
        auto it = cache.find(name);
        return it == cache.end() ? nullptr : it->second.get();
    }

    void destroyScene(std::unique_ptr<Scene> s, const SceneEvent& ev) {
        if (!s) return;
        s->destroy(ev);
        if (s->view) s->view->removeSelf();
    }

    void execute(const Request& r) {
        ++depth;
        switch (r.kind) {
            case Kind::Goto:
                doGoto(r.name, r.options);
                break;
            case Kind::ShowOverlay:
                doShowOverlay(r.name, r.options);
                break;
            case Kind::HideOverlay:
                doHideOverlay(r.options.effect, r.options.time);
                break;
            case Kind::RemoveHidden:
                doRemoveHidden();
                break;
            case Kind::RemoveScene:
                doRemoveScene(r.name);
                break;
        }
        --depth;
    }

    // Runs a request now, or after the change in progress when one is.
    void request(Request r) {
        if (busy()) {
            queue.push_back(std::move(r));
            return;
        }
        execute(r);
        drain();
    }

    void drain() {
        // Stops as soon as a request starts an effect; the rest wait for a later update. With an
        // animated goto b and then goto c queued, c starts only after b's effect has ended.
        while (!busy() && !queue.empty()) {
            Request r = std::move(queue.front());
            queue.pop_front();
            execute(r);
        }
    }

    void begin(Change c) {
        // No transitions to wait for: finish runs within this call, so doGoto and doShowOverlay
        // can close an open overlay and go on with it already gone.
        if (c.ids.empty()) {
            active = std::move(c);
            finish();
            return;
        }
        // Root input stays blocked for the length of the effect; finish and reset lift it under
        // the same test on ids, which keeps the calls paired.
        Stage::get().blockRootInput(true);
        active = std::move(c);
    }

    void finish() {
        // Taken out of active first, with depth raised in its place, so requests from the Did
        // callbacks are queued; request or update drains them afterwards.
        Change c = std::move(*active);
        active.reset();
        if (!c.ids.empty()) Stage::get().blockRootInput(false);
        ++depth;
        SceneEvent did = c.event;
        did.phase = SceneEvent::Phase::Did;
        switch (c.kind) {
            case Kind::Goto:
                if (c.out && c.out->view) {
                    settle(*c.out->view);
                    c.out->view->isVisible = false;
                }
                if (c.in && c.in->view) settle(*c.in->view);
                if (c.out) c.out->hide(did);
                if (c.in) c.in->show(did);
                break;
            case Kind::ShowOverlay:
                if (c.in && c.in->view) settle(*c.in->view);
                if (c.in) c.in->show(did);
                break;
            case Kind::HideOverlay: {
                if (c.out) c.out->hide(did);
                // Pointer and names are cleared before destroy is called, so a destroy callback
                // that asks for the overlay finds none.
                std::unique_ptr<Scene> gone = std::move(overlay);
                overlayName.clear();
                overlayParent.clear();
                if (overlayBlocker) overlayBlocker->removeSelf();
                overlayBlocker.reset();
                destroyScene(std::move(gone), did);
                break;
            }
            default:
                break;
        }
        --depth;
    }

    void doGoto(const std::string& name, const GotoOptions& o) {
        if (name == current) return;  // already there (or on its way)
        Scene* in = cached(name);
        std::unique_ptr<Scene> made;
        if (!in) {
            auto it = registry.find(name);
            made = it != registry.end() && it->second ? it->second() : nullptr;
            if (!made) return;  // a factory that makes nothing: stay where we are
        }
        if (overlay) doHideOverlay("", 0);
        SceneEvent ev{SceneEvent::Phase::Will, o.params, ""};
        Scene* out = cached(current);
        if (out) out->hide(ev);
        if (!current.empty()) previous = current;
        current = name;
        if (made) {
            // The view has to exist before create runs. The scene also goes into the cache first,
            // so create can already find it through currentScene.
            made->view = newGroup(stageGroup().get());
            made->view->name = name;
            in = made.get();
            cache[name] = std::move(made);
            in->create(ev);
        } else {
            settle(*in->view);
            in->view->isVisible = true;
            // On a return visit the view goes above the outgoing one, which the from effects need
            // to slide over it.
            in->view->toFront();
        }
        in->show(ev);
        Change c{Kind::Goto, in, out, ev, {}};
        c.ids = startEffect(o.effect, o.time, in->view, out ? out->view : nullptr);
        begin(std::move(c));
    }

    void doShowOverlay(const std::string& name, const GotoOptions& o) {
        if (overlay) doHideOverlay("", 0);
        auto it = registry.find(name);
        std::unique_ptr<Scene> made = it != registry.end() && it->second ? it->second() : nullptr;
        if (!made) return;
        GroupPtr sg = stageGroup();
        // The blocker joins the group before the overlay's view does, so it lies between the scene
        // and the overlay.
        if (o.isModal) {
            // Swallows every touch that misses the overlay.
            auto blocker = newRect(sg.get(), kContentWidth / 2, Content::get().H() / 2, Content::get().visibleWidth(),
                                   Content::get().visibleHeight());
            blocker->alpha = 0;
            blocker->isHitTestable = true;
            blocker->name = "overlayBlocker";
            blocker->addTap([](const TapEvent&) { return true; });
            blocker->addTouch([](const TouchEvent&) { return true; });
            overlayBlocker = blocker;
        }
        made->view = newGroup(sg.get());
        made->view->name = name;
        overlayName = name;
        overlayParent = current;
        overlay = std::move(made);
        Scene* s = overlay.get();
        SceneEvent ev{SceneEvent::Phase::Will, o.params, overlayParent};
        s->create(ev);
        s->show(ev);
        Change c{Kind::ShowOverlay, s, nullptr, ev, {}};
        c.ids = startEffect(o.effect, o.time, s->view, nullptr);
        begin(std::move(c));
    }

    // The overlay lives on through the effect, since its view is what moves; finish destroys it.
    // The event carries no params, just the parent's name.
    void doHideOverlay(const std::string& effect, double time) {
        if (!overlay) return;
        Scene* s = overlay.get();
        SceneEvent ev{SceneEvent::Phase::Will, nullptr, overlayParent};
        ++depth;
        s->hide(ev);
        --depth;
        Change c{Kind::HideOverlay, nullptr, s, ev, {}};
        c.ids = startEffect(effect, time, nullptr, s->view);
        begin(std::move(c));
    }

    void doRemoveHidden() {
        std::vector<std::string> names;
        for (const auto& [n, s] : cache)
            if (n != current) names.push_back(n);
        for (const auto& n : names) doRemoveScene(n);
    }

    void doRemoveScene(const std::string& name) {
        if (name.empty()) return;
        if (name == overlayName) {
            doHideOverlay("", 0);
            return;
        }
        if (name == current) return;  // the scene on screen stays
        auto it = cache.find(name);
        if (it == cache.end()) return;
        // Taken out of the cache before destroy runs, so callbacks no longer find it. The factory
        // stays registered: a later goto makes the scene anew.
        std::unique_ptr<Scene> s = std::move(it->second);
        cache.erase(it);
        destroyScene(std::move(s), SceneEvent{});
    }
};

Scenes& Scenes::get() {
    static Scenes* s = new Scenes;  // never destroyed, see Timers::get()
    return *s;
}

Scenes::Scenes() : impl_(std::make_unique<Impl>()) {}
Scenes::~Scenes() = default;

void Scenes::registerScene(const std::string& name, Factory f) {
    if (name.empty() || !f) return;
    impl_->registry[name] = std::move(f);
}

bool Scenes::isRegistered(const std::string& name) const { return impl_->registry.count(name) > 0; }

// True means the name is registered; the change itself may still be queued, or not happen when the
// factory makes nothing.
bool Scenes::gotoScene(const std::string& name, const GotoOptions& o) {
    if (!isRegistered(name)) return false;
    impl_->request({Impl::Kind::Goto, name, o});
    return true;
}

void Scenes::removeHidden() { impl_->request({Impl::Kind::RemoveHidden, "", {}}); }

void Scenes::removeScene(const std::string& name) { impl_->request({Impl::Kind::RemoveScene, name, {}}); }

bool Scenes::showOverlay(const std::string& name, const GotoOptions& o) {
    if (!isRegistered(name)) return false;
    impl_->request({Impl::Kind::ShowOverlay, name, o});
    return true;
}

void Scenes::hideOverlay(const std::string& effect, double time) {
    GotoOptions o;
    o.effect = effect;
    o.time = time;
    impl_->request({Impl::Kind::HideOverlay, "", o});
}

std::string Scenes::current() const { return impl_->current; }
std::string Scenes::previous() const { return impl_->previous; }
std::string Scenes::overlay() const { return impl_->overlayName; }
Scene* Scenes::currentScene() const { return impl_->cached(impl_->current); }
GroupPtr Scenes::stageGroup() const { return impl_->stageGroup(); }
bool Scenes::isChanging() const { return impl_->active.has_value(); }

// The frame loop calls this after advancing the transitions, so an effect that ends in a frame is
// settled before that frame renders. Nothing is finished while a scene callback is on the stack.
void Scenes::update() {
    Impl& m = *impl_;
    if (m.active && m.depth == 0) {
        bool running = false;
        for (TransitionId id : m.active->ids) running = running || Transitions::get().isActive(id);
        // Finished, or cancelled from outside: either way the change ends here.
        if (!running) m.finish();
    }
    m.drain();
}

// Raised depth sends requests from destroy callbacks to the queue, which is emptied at the end. No
// hide or Did events are sent: the scenes get just destroy.
void Scenes::reset() {
    Impl& m = *impl_;
    ++m.depth;
    if (m.active) {
        for (TransitionId id : m.active->ids) Transitions::get().cancel(id);
        if (!m.active->ids.empty()) Stage::get().blockRootInput(false);
        m.active.reset();
    }
    if (m.overlay) m.destroyScene(std::move(m.overlay), SceneEvent{});
    if (m.overlayBlocker) m.overlayBlocker->removeSelf();
    m.overlayBlocker.reset();
    auto cache = std::move(m.cache);
    m.cache.clear();
    for (auto& [n, s] : cache) m.destroyScene(std::move(s), SceneEvent{});
    if (m.stage) m.stage->removeSelf();
    m.stage.reset();
    m.registry.clear();
    m.current.clear();
    m.previous.clear();
    m.overlayName.clear();
    m.overlayParent.clear();
    m.queue.clear();
    --m.depth;
}

namespace {

// Adapts a set of optional functions to a scene. Of show and hide just the Will phase is passed
// on, so willShow runs at the start of every visit, the first as well as a return from the cache.
class HandlerScene : public Scene {
public:
    explicit HandlerScene(const SceneHandlers& h) : h_(h) {}
    void show(const SceneEvent& e) override {
        if (e.phase == SceneEvent::Phase::Will && h_.willShow) h_.willShow(e, view.get());
    }
    void hide(const SceneEvent& e) override {
        if (e.phase == SceneEvent::Phase::Will && h_.willHide) h_.willHide();
    }
    void destroy(const SceneEvent&) override {
        if (h_.destroyed) h_.destroyed();
    }

private:
    SceneHandlers h_;
};

}  // namespace

// The factory keeps the handlers and copies them into each scene it makes, so it can be called
// again after a scene was removed.
Scenes::Factory sceneFactory(SceneHandlers h) {
    return [h = std::move(h)] { return std::make_unique<HandlerScene>(h); };
}

}  // namespace platform
