/*
 * Translates slot names into the kinds that the platform's Chartboost plugin takes, and its
 * replies into events. init hands the plugin a callback and starts the session; until then prepare
 * and show are refused by check, which both go through. Plugin replies arrive in onPlugin, which
 * names them and dispatches them to the listeners.
 */
#include "Plugin/ads/chartboost.hpp"

#include <memory>

#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/modules.hpp"
#include "platform/services/ad_networks.hpp"

namespace kumori {

namespace {

std::unique_ptr<Chartboost>& instance() { return keptSlot<Chartboost>(); }

using platform::services::ChartboostPlugin;

// An empty string counts as absent, so init falls back to the ids stored on the adapter when the
// server sent none.
std::string text(const nlohmann::json& o, const char* key, const std::string& fallback) {
    auto it = o.is_object() ? o.find(key) : o.end();
    return o.is_object() && it != o.end() && it->is_string() && !it->get<std::string>().empty() ? it->get<std::string>()
                                                                                                : fallback;
}

}  // namespace

std::string Chartboost::kindOf(const std::string& slot) {
    if (slot == "wall") return "moreApps";
    if (slot == "interstitial" || slot == "rewardedVideo" || slot == "moreApps") return slot;
    return "";
}

void Chartboost::init(const nlohmann::json& options) {
    const std::string id = text(options, "chartboost_appID", chartboost_appID);
    const std::string signature = text(options, "chartboost_appSignature", chartboost_appSignature);
    // The callback is handed over before the session starts, so that events of the session have
    // somewhere to go.
    ChartboostPlugin::get().init(id, signature, [this](const nlohmann::json& e) { onPlugin(e); });
    ChartboostPlugin::get().startSession(id, signature);
    initialized = true;
}

// The first failing test decides the message. kind is filled only once the first two pass, so
// callers may use it only after a 0. A success leaves lastError as it was.
int Chartboost::check(const std::string& slot, std::string& kind) {
    const char* message = nullptr;
    if (!initialized)
        message = "ERROR : ads.init() をして下さい";
    else if (slot.empty())
        message = "ERROR : ads_typeが指定されていません";
    else if ((kind = kindOf(slot)).empty())
        message = "ERROR : 存在しないads_typeです";
    if (!message) return 0;
    lastError = message;
    debugPrintLine({"chartboost :", message});
    return -1;
}

int Chartboost::prepare(const std::string& slot) {
    std::string kind;
    if (check(slot, kind) != 0) return -1;
    ChartboostPlugin::get().cache(kind);
    return 0;
}

int Chartboost::show(const std::string& slot) {
    std::string kind;
    if (check(slot, kind) != 0) return -1;
    ChartboostPlugin::get().show(kind);
    return 0;
}

// Takes no slot and skips check: it asks the plugin to close whatever impression is up.
void Chartboost::remove() { ChartboostPlugin::get().closeImpression(); }

void Chartboost::onPlugin(const nlohmann::json& e) {
    Event out = e.is_object() ? e : nlohmann::json::object();
    const std::string response = text(e, "response", "");
    // Replaces any name the plugin sent; the other members stay. A reply without a text response
    // is dispatched under "".
    out["name"] = response;
    if (response == "failed") debugPrintLine({"chartboost : 失敗しました。", text(e, "info", "")});
    dispatchEvent(out);
}

Chartboost& chartboost() {
    auto& c = instance();
    if (!c) c = std::make_unique<Chartboost>();
    return *c;
}

void resetChartboost() {
    instance().reset();
    ChartboostPlugin::get().reset();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kChartboostEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Plugin.chartboost", resetChartboost);

}  // namespace kumori
