#include "platform/services/analytics.hpp"

#include <fstream>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"

namespace platform::services {

Analytics& Analytics::get() {
    static Analytics* a = keepModule(new Analytics, Modules::Layer::Services,
                                     "platform.analytics");  // outlives exit: destructors of others may still call in
    return *a;
}

void Analytics::init(const std::string& appKey) {
    initialized_ = true;
    hasKey_ = !appKey.empty();
    ++starts_;
}

bool Analytics::logEvent(const std::string& name, const nlohmann::json& params) {
    AnalyticsEvent e;
    e.name = name;
    e.params = params.is_null() ? nlohmann::json::object() : params;
    e.time = Clock::get().wallSeconds();
    events_.push_back(e);

    nlohmann::json line = {{"time", e.time}, {"event", e.name}, {"params", e.params}};
    std::string text;
    try {
        // Bad UTF-8 in a parameter is replaced rather than losing the line.
        text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    std::ofstream out(Files::get().resolve(BaseDir::Documents, kLogFile), std::ios::app | std::ios::binary);
    if (!out) return false;
    out << text << '\n';
    out.flush();
    return static_cast<bool>(out);
}

nlohmann::json Analytics::state() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events_) list.push_back({{"event", e.name}, {"params", e.params}, {"time", e.time}});
    return {{"initialized", initialized_}, {"key", hasKey_}, {"events", list}};
}

void Analytics::reset() {
    initialized_ = false;
    hasKey_ = false;
    starts_ = 0;
    events_.clear();
}

}  // namespace platform::services
