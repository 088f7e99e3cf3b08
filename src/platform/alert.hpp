#pragma once
// Native alerts: modal, drawn by the renderer on top of everything, one at a
// time in the order they were opened. Tests and the driver read the open alert
// and press a button.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using AlertId = uint64_t;

struct Alert {
    AlertId id = 0;
    std::string title, message;
    std::vector<std::string> buttons;
    std::function<void(int index)> onComplete;  // 1-based index of the pressed button
};

class Alerts {
public:
    static Alerts& get();
    AlertId show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                 std::function<void(int)> onComplete = nullptr);
    // The alert shown (the earliest still open), if any.
    const Alert* current() const;
    size_t openCount() const;
    bool isOpen(AlertId id) const;
    // Presses button n (1-based) of the alert shown; false when none or out of range.
    bool press(int n);
    void cancel(AlertId id);    // closes without a callback
    uint64_t revision() const;  // bumped on every change, for the renderer
    void reset();
};

}  // namespace platform
