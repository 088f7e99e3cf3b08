/*
 * Drives the ads of the "admob" library by slot name and passes its events on. init registers
 * onRequest with the library, after which prepare loads an ad and show displays one. When show
 * finds nothing loaded, it remembers the slot and options, asks for a load, and lets the "loaded"
 * event finish the job. A "shown" event loads the next ad for the same slot.
 */
#include "Plugin/ads/admob.hpp"

#include <memory>

#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/modules.hpp"
#include "platform/services/ad_networks.hpp"

namespace kumori {

namespace {

std::unique_ptr<Admob>& instance() { return keptSlot<Admob>(); }

using platform::services::AdsLibrary;

}  // namespace

// Two slots share the kind "banner", and the library is asked by kind: a banner loaded for
// "header" also counts as loaded for "footer". An empty result means an unknown slot.
std::string Admob::kindOf(const std::string& slot) {
    if (slot == "header" || slot == "footer") return "banner";
    if (slot == "interstitial") return "interstitial";
    return "";
}

// Gives callers one way to fail: return refuse(...) yields -1. The message stays in lastError,
// which later successful calls do not clear.
int Admob::refuse(const char* message) {
    lastError = message;
    debugPrintLine({"admob :", message});
    return -1;
}

// Both keys are present in the result, with null for what the slot's entry lacks: {"appId": "a"}
// gives testMode null.
nlohmann::json Admob::slotParams(const std::string& slot) const {
    nlohmann::json entry = data.is_object() && data.contains(slot) ? data[slot] : nlohmann::json::object();
    if (!entry.is_object()) entry = nlohmann::json::object();
    return {{"appId", entry.value("appId", nlohmann::json())}, {"testMode", entry.value("testMode", nlohmann::json())}};
}

void Admob::init(const std::string& appId, const nlohmann::json& slots) {
    data = slots.is_object() ? slots : nlohmann::json::object();
    // The callback holds a plain this, so it is usable only while this object lives.
    AdsLibrary::get().init("admob", appId, [this](const nlohmann::json& e) { onRequest(e); });
    initialized = true;
}

int Admob::prepare(const std::string& slot) {
    if (!initialized) return refuse("ERROR : ads.init() をして下さい");
    if (slot.empty()) return refuse("ERROR : ads_typeが指定されていません");
    // Nothing to load for a slot the network does not serve.
    const std::string kind = kindOf(slot);
    if (kind.empty()) return refuse("ERROR : 存在しないads_typeです");
    AdsLibrary::get().load(kind, slotParams(slot));
    // 0 means the load was requested; its outcome arrives through onRequest.
    return 0;
}

int Admob::show(const std::string& slot, const nlohmann::json& options) {
    if (!initialized) return refuse("ERROR : ads.init() をして下さい");
    if (slot.empty()) return refuse("ERROR : ads_typeが指定されていません");
    const std::string kind = kindOf(slot);
    if (kind.empty()) return refuse("ERROR : 存在しないads_typeです");
    // Stored before the loaded check, because onRequest repeats the call from these two members.
    ads_type = slot;
    option = options.is_object() ? options : nlohmann::json::object();
    // A missing or non-numeric coordinate becomes 0.
    auto coordinate = [this](const char* key) {
        auto it = option.find(key);
        return it != option.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    if (AdsLibrary::get().isLoaded(kind)) {
        nlohmann::json params = slotParams(slot);
        params["x"] = coordinate("x");
        params["y"] = coordinate("y");
        AdsLibrary::get().show(kind, params);
    } else {
        // Set before prepare, so a "loaded" event that comes during the call already finds it.
        showWhenLoaded = true;
        prepare(slot);
    }
    return 0;
}

void Admob::remove() { AdsLibrary::get().hide(); }

void Admob::onRequest(const nlohmann::json& e) {
    const auto err = e.find("isError");
    // Absent, null and false mean no error; any other value, even 0 or an empty string, counts as
    // one.
    const bool inError = err != e.end() && !(err->is_boolean() && !err->get<bool>()) && !err->is_null();
    const std::string phase = e.value("phase", nlohmann::json()).is_string() ? e["phase"].get<std::string>() : "";
    if (!inError && phase == "loaded" && showWhenLoaded) {
        // Cleared before show, which may set it again if the ad is no longer loaded.
        showWhenLoaded = false;
        show(ads_type, option);
    } else if (!inError && phase == "shown") {
        showWhenLoaded = false;
        prepare(ads_type);
    }
    // Errors and unknown phases are passed on too, after the handling above, so listeners see the
    // updated state.
    dispatchEvent(e);
}

// Created on first use. resetAdmob destroys the object, so a reference kept across a reset is no
// longer valid.
Admob& admob() {
    auto& a = instance();
    if (!a) a = std::make_unique<Admob>();
    return *a;
}

void resetAdmob() {
    instance().reset();
    AdsLibrary::get().reset();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAdmobEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Plugin.admob", resetAdmob);

}  // namespace kumori
