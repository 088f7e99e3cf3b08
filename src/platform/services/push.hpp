#pragma once
// The remote push client. No push service reaches this machine: the client
// keeps what a real one would (registration, device token, tags) and tests or
// the driver hand it pushes with deliver().
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform::services {

// message, additional data (null when the push has none), whether the app was
// in the foreground.
using PushCallback =
    std::function<void(const std::string& message, const nlohmann::json& additionalData, bool isActive)>;

class PushClient {
public:
    static PushClient& get();

    // Starts the client with the service's application key and the sender
    // (project) number. False, and nothing started, when either is empty.
    bool init(const std::string& appKey, const std::string& senderNumber, PushCallback callback);
    bool isInitialized() const { return initialized_; }
    const std::string& serviceName() const { return serviceName_; }
    void setServiceName(const std::string& name) { serviceName_ = name; }
    // Stable for one app key and device (empty before init).
    const std::string& deviceToken() const { return token_; }

    // Tags kept for this device; the callback runs at once with an object,
    // or, after answerTagsLater(true), when answerTags() plays the service's
    // late answer (as a real service over the network does).
    void getTags(const std::function<void(const nlohmann::json&)>& cb);
    void answerTagsLater(bool later) { answerLater_ = later; }
    // Answers every waiting getTags with the tags kept now; how many.
    size_t answerTags();
    void sendTags(const nlohmann::json& tags);  // object: merged in; other values ignored
    void deleteTags(const std::vector<std::string>& keys);
    const nlohmann::json& tags() const { return tags_; }

    // A push as the service would hand it over. False when the client has
    // not been started (the push is dropped).
    bool deliver(const std::string& message, const nlohmann::json& additionalData = nullptr, bool isActive = true);

    nlohmann::json state() const;
    void reset();

private:
    PushClient();
    bool initialized_ = false;
    std::string serviceName_ = "Push";
    std::string senderNumber_;
    std::string token_;
    PushCallback callback_;
    nlohmann::json tags_;
    nlohmann::json delivered_;
    bool answerLater_ = false;
    std::vector<std::function<void(const nlohmann::json&)>> waitingTags_;
};

}  // namespace platform::services
