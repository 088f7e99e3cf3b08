#pragma once
// The one owner of program-wide state. Every program-wide module — a platform
// singleton or a game module — enters itself here once, with the call that
// returns it to a fresh start; resetAll() runs every one of them. The modules
// themselves live until the process ends (none is destroyed at exit): a reset
// empties or replaces their state, never the module the others refer to. A
// game module enters when the program holds its code (a test program that
// never uses one does not link it, and has no state of it to reset).
//
// Order: the scenes are destroyed first (their destroy notices reach the
// modules below), then the game's modules from the top layer down, so a
// module's reset may still use the modules under it, then the platform's
// services and its core. Within one layer, in the order they entered.
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Modules {
public:
    enum class Layer {
        Core,        // platform core: transitions, timers, runtime, stage, alerts, lifecycle, URLs
        Services,    // platform services and media: audio, web views, physics, phone services
        Module,      // the game's base library
        Service,     // the player record, counters, clocks, sound
        Model,       // models and plugins
        Widget,      // pieces several screens show
        View,        // the scenes' views
        Controller,  // scenes and game logic
        App,         // the composition root
        Scenes,      // the scene registry, destroyed before anything else
    };

    // The program's one (a Modules of its own only in a test of this class).
    static Modules& get();

    // Enters a module; a second entry under the same name replaces the first.
    // Returns true, for use as a namespace-scope initializer.
    bool add(Layer layer, std::string name, std::function<void()> reset);

    // Every module back to a fresh start, in the order above.
    void resetAll();

    // The entered modules' names in reset order.
    std::vector<std::string> names() const;

private:
    struct Entry {
        Layer layer;
        std::string name;
        std::function<void()> reset;
    };
    std::vector<Entry> ordered() const;
    std::vector<Entry> entries_;
};

// For a platform singleton's get(): the module made on first use, entered
// with its reset() and kept until the process ends.
//   static Audio* a = keepModule(new Audio(), Modules::Layer::Services, "platform.audio");
template <class T>
T* keepModule(T* module, Modules::Layer layer, std::string name) {
    Modules::get().add(layer, std::move(name), [module] { module->reset(); });
    return module;
}

}  // namespace platform
