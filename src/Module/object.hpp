#pragma once
// Event-emitting objects. Every model, view, counter, timer and service is one
// of these; scenes register one listener on each object they follow.
// Listener identity is object identity: the same Listener pointer is "already
// registered"; two listeners wrapping the same code are two listeners.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace kumori {

using Event = nlohmann::json;  // an object with at least "name"
using ListenerFn = std::function<void(const Event&)>;
using Listener = std::shared_ptr<const ListenerFn>;

inline Listener makeListener(ListenerFn fn) { return std::make_shared<const ListenerFn>(std::move(fn)); }

// A text member of an event ("name", "value", ...); "" when absent or not text.
inline std::string eventText(const Event& e, const char* key) {
    auto it = e.is_object() ? e.find(key) : e.end();
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // 1 when added, -1 when that very listener is already registered.
    // A null listener fails an assertion "ERROR : not found listener!".
    int addEventListener(const Listener& l);
    void removeEventListener(const Listener& l);
    // Calls every listener in the order added, synchronously. A listener added
    // during a dispatch waits for the next one; one removed during it is skipped.
    void dispatchEvent(const Event& e);
    const std::vector<Listener>& listnersTable() const { return listeners_; }

private:
    std::vector<Listener> listeners_;
};

}  // namespace kumori
