/*
 * Plays the device side of a push service in memory: init stores the callback and makes the token,
 * deliver hands a message to the callback, and tags are kept in one JSON object. deliver needs a
 * successful init; the tag calls do not. getTags either answers at once or queues its callback for
 * answerTags.
 */
#include "platform/services/push.hpp"

#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/system.hpp"

namespace platform::services {

// A default JSON value is null, on which erase by key throws, so deleteTags needs the empty object
// from the start.
PushClient::PushClient() : tags_(nlohmann::json::object()), delivered_(nlohmann::json::array()) {}

PushClient& PushClient::get() {
    static PushClient* p = keepModule(new PushClient, Modules::Layer::Services,
                                      "platform.push");  // outlives exit: destructors of others may still call in
    return *p;
}

bool PushClient::init(const std::string& appKey, const std::string& senderNumber, PushCallback callback) {
    if (appKey.empty() || senderNumber.empty()) return false;
    initialized_ = true;
    senderNumber_ = senderNumber;
    callback_ = std::move(callback);
    // The newlines keep the pairs ab, c and a, bc from hashing the same text.
    token_ = sha256Hex(appKey + "\n" + senderNumber + "\n" + systemInfo().deviceId);
    return true;
}

void PushClient::getTags(const std::function<void(const nlohmann::json&)>& cb) {
    if (!cb) return;
    if (answerLater_)
        waitingTags_.push_back(cb);
    else
        cb(tags_);
}

size_t PushClient::answerTags() {
    // Taken out first, so a callback that calls getTags again waits for the next round instead of
    // growing the list being looped over.
    auto waiting = std::move(waitingTags_);
    waitingTags_.clear();
    for (const auto& cb : waiting) cb(tags_);
    return waiting.size();
}

void PushClient::sendTags(const nlohmann::json& tags) {
    if (!tags.is_object()) return;
    for (const auto& [k, v] : tags.items()) tags_[k] = v;
}

void PushClient::deleteTags(const std::vector<std::string>& keys) {
    for (const auto& k : keys) tags_.erase(k);
}

bool PushClient::deliver(const std::string& message, const nlohmann::json& additionalData, bool isActive) {
    if (!initialized_) return false;
    // Recorded before the callback runs, and even when there is none.
    delivered_.push_back({{"message", message}, {"additionalData", additionalData}, {"isActive", isActive}});
    if (callback_) callback_(message, additionalData, isActive);
    return true;
}

nlohmann::json PushClient::state() const {
    return {{"initialized", initialized_},
            {"service", serviceName_},
            {"token", token_},
            {"tags", tags_},
            {"delivered", delivered_}};
}

// serviceName_ is kept, and waiting getTags callbacks are dropped unanswered.
void PushClient::reset() {
    initialized_ = false;
    senderNumber_.clear();
    token_.clear();
    callback_ = nullptr;
    tags_ = nlohmann::json::object();
    delivered_ = nlohmann::json::array();
    answerLater_ = false;
    waitingTags_.clear();
}

}  // namespace platform::services
