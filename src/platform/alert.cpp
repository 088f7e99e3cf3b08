#include "platform/alert.hpp"

#include <algorithm>
#include <utility>

namespace platform {

namespace {
struct AlertState {
    std::vector<Alert> open;  // in the order opened; the first one is shown
    AlertId nextId = 1;
    uint64_t revision = 0;
};
AlertState& state() {
    static AlertState* s = new AlertState;  // outlives exit: destructors of others may still call in
    return *s;
}
}  // namespace

Alerts& Alerts::get() {
    static Alerts* a = new Alerts;  // outlives exit: destructors of others may still call in
    return *a;
}

AlertId Alerts::show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                     std::function<void(int)> onComplete) {
    auto& s = state();
    Alert a;
    a.id = s.nextId++;
    a.title = title;
    a.message = message;
    a.buttons = buttons;
    a.onComplete = std::move(onComplete);
    s.open.push_back(std::move(a));
    ++s.revision;
    return s.open.back().id;
}

const Alert* Alerts::current() const {
    auto& s = state();
    return s.open.empty() ? nullptr : &s.open.front();
}

size_t Alerts::openCount() const { return state().open.size(); }

bool Alerts::isOpen(AlertId id) const {
    const auto& open = state().open;
    return std::any_of(open.begin(), open.end(), [id](const Alert& a) { return a.id == id; });
}

bool Alerts::press(int n) {
    auto& s = state();
    if (s.open.empty()) return false;
    if (n < 1 || static_cast<size_t>(n) > s.open.front().buttons.size()) return false;
    // Close first: the callback may open a new alert or press again.
    Alert a = std::move(s.open.front());
    s.open.erase(s.open.begin());
    ++s.revision;
    if (a.onComplete) a.onComplete(n);
    return true;
}

void Alerts::cancel(AlertId id) {
    auto& s = state();
    auto it = std::find_if(s.open.begin(), s.open.end(), [id](const Alert& a) { return a.id == id; });
    if (it == s.open.end()) return;
    s.open.erase(it);
    ++s.revision;
}

uint64_t Alerts::revision() const { return state().revision; }

void Alerts::reset() {
    auto& s = state();
    s.open.clear();
    ++s.revision;  // the renderer must drop what it drew
}

}  // namespace platform
