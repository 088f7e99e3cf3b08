/*
 * Hands events to the platform's analytics service and posts the ones queued there to the game
 * server. startUploads sets a repeating timer that calls upload; upload takes one batch, and the
 * reply either marks it delivered and asks for the next or leaves it queued. inFlight_ keeps a
 * second batch from starting, and generation_ tells a late reply that the settings have changed
 * since.
 */
#include "Plugin/analytics/analytics.hpp"

#include "Module/network/network.hpp"
#include "Module/library.hpp"
#include "platform/files.hpp"
#include "platform/services/analytics.hpp"
#include "platform/system.hpp"

namespace kumori {

std::string Analytics::keyFor(const std::string& platformName, const AnalyticsKeys& keys) {
    if (platformName == "Android") return keys.android;
    if (platformName == "iPhone OS") return keys.ios;
    return "";
}

void Analytics::init(const AnalyticsKeys& keys) {
    platform::services::Analytics::get().init(keyFor(platform::systemInfo().platformName, keys));
}

void Analytics::logEvent(const std::string& name, const nlohmann::json& params) {
    platform::services::Analytics::get().logEvent(name, params);
}

void Analytics::report(const std::string& name, const nlohmann::json& params) {
    platform::services::Analytics::get().queueEvent(name, params);
}

void Analytics::startUploads(AnalyticsUploads uploads) {
    stopUploads();
    uploads_ = std::move(uploads);
    timer_ = platform::Timers::get().performWithDelay(
        kUploadEveryMs, [this](const platform::TimerEvent&) { upload(); }, 0);
    // The timer first fires after kUploadEveryMs, so the first batch is asked for here.
    upload();
}

void Analytics::stopUploads() {
    if (timer_) platform::Timers::get().cancel(timer_);
    timer_ = 0;
    uploads_ = {};
    inFlight_ = false;
    // A reply still on its way carries the old number and so cannot clear the flag of a batch
    // started later.
    ++generation_;
}

void Analytics::upload() {
    if (inFlight_ || uploads_.url.empty() || !uploads_.credentials) return;
    const auto [uid, token] = uploads_.credentials();
    if (uid.empty() || token.empty()) return;
    auto& service = platform::services::Analytics::get();
    const auto batch = service.nextBatch(kBatchEvents, kBatchBytes);
    if (!batch) return;
    inFlight_ = true;
    const uint64_t generation = generation_;
    const std::string id = batch->id;
    // The events travel as one text field. Invalid UTF-8 in them is replaced, where dump by
    // default would throw.
    const nlohmann::json fields = {
        {"token", token},
        {"uid", uid},
        {"batch", id},
        {"events", batch->events.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}};
    RequestOptions options;
    options.background = true;
    // Without this, a request that ran out of retries would leave inFlight_ set and block later
    // uploads until startUploads or stopUploads.
    options.onGiveUp = [this, generation] {
        if (generation == generation_) inFlight_ = false;
    };
    fnetwork().request(
        uploads_.url, "POST",
        [this, generation, id](const NetworkEvent& e) {
            if (generation != generation_) return;
            inFlight_ = false;
            const auto answer = platform::parseJson(e.response);
            if (!answer || !answer->is_object()) return;  // kept for the next try
            const auto result = answer->find("result");
            const auto reason = answer->find("reason");
            const bool ok = result != answer->end() && *result == "success";
            // A batch the server refuses for what it holds would be refused forever: it goes. One refused for
            // whom it came from waits for the user to be known again.
            const bool whom = reason != answer->end() && *reason == "invalid token";
            if (!ok && whom) return;
            if (!ok) debugPrintLine({"analytics: batch refused", id});
            platform::services::Analytics::get().delivered(id);
            // Empties a longer queue batch by batch without waiting for the timer.
            if (platform::services::Analytics::get().queuedEvents() > 0) upload();
        },
        fields, std::move(options));
}

Analytics& analytics(const AnalyticsKeys& keys) {
    // init runs once here, so keys passed on later calls have no effect.
    static Analytics a = [&keys] {
        Analytics made;
        made.init(keys);
        return made;
    }();
    return a;
}

Analytics& analytics() {
    static Analytics& a = analytics(analyticsKeysFromEnvironment());
    return a;
}

}  // namespace kumori
