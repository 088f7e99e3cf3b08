#include "platform/modules.hpp"

#include <algorithm>

#include "platform/alert.hpp"
#include "platform/display.hpp"
#include "platform/runtime.hpp"
#include "platform/scene.hpp"
#include "platform/system.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"

namespace platform {

Modules& Modules::get() {
    // Kept until the process ends, as the modules it holds.
    static auto* modules = [] {
        auto* m = new Modules();
        // The core's own, in the order their resets need (scenes first: their
        // destroy notices may cancel timers and transitions).
        m->add(Layer::Scenes, "platform.scenes", [] { Scenes::get().reset(); });
        m->add(Layer::Core, "platform.transitions", [] { Transitions::get().cancelAll(); });
        m->add(Layer::Core, "platform.timers", [] { Timers::get().cancelAll(); });
        m->add(Layer::Core, "platform.runtime", [] { Runtime::get().reset(); });
        m->add(Layer::Core, "platform.stage", [] { Stage::get().reset(); });
        m->add(Layer::Core, "platform.alerts", [] { Alerts::get().reset(); });
        m->add(Layer::Core, "platform.lifecycle", [] { Lifecycle::get().reset(); });
        m->add(Layer::Core, "platform.urls", [] { UrlOpener::get().reset(); });
        return m;
    }();
    return *modules;
}

bool Modules::add(Layer layer, std::string name, std::function<void()> reset) {
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    if (same != entries_.end()) {
        *same = {layer, std::move(name), std::move(reset)};
    } else {
        entries_.push_back({layer, std::move(name), std::move(reset)});
    }
    return true;
}

std::vector<Modules::Entry> Modules::ordered() const {
    std::vector<Entry> all = entries_;
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.layer > b.layer; });
    return all;
}

void Modules::resetAll() {
    // A copy: a reset may enter a module not made before.
    for (const Entry& e : ordered()) e.reset();
}

std::vector<std::string> Modules::names() const {
    std::vector<std::string> out;
    for (const Entry& e : ordered()) out.push_back(e.name);
    return out;
}

}  // namespace platform
