#pragma once
// Controller.charge: the charge screen's scene. Collecting a potion is a
// book; recovery items, share and video refills, and the review and share
// cap rewards are offered around it. Leaving schedules the "charge" reminder
// when a refill would take three minutes or more.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Module/object.hpp"
#include "Plugin/share/share.hpp"
#include "platform/display.hpp"
#include "platform/runtime.hpp"
#include "platform/timer.hpp"

namespace kumori {

class Charge {
public:
    static constexpr const char* kScene = "Controller.charge";
    static constexpr int kDefaultProduct = 2;
    static constexpr int kConsumeProduct = -1;
    static constexpr int kAdsEvery = 20;             // collections between interstitials
    static constexpr double kReminderSeconds = 180;  // least wait worth a reminder
    static constexpr double kAwaySeconds = 10;       // a longer absence counts as a visit
    static constexpr double kPromptDelayMs = 300;
    static constexpr double kShareDelayMs = 500;
    static constexpr int kReviewCap = 25;
    static constexpr int kShareCap = 30;

    Charge();
    ~Charge();
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    // Scene state.
    std::string pendingOffer;  // "share", "consume", "charge", "reward" or ""
    int collectCount = 1;
    nlohmann::json consumeCount;  // of the last item reply; null until one came
    nlohmann::json dealToken;
    bool consumeAwaitsState = false;  // a consume waits for the item state it needs
    std::optional<int64_t> suspendTime;
    bool reviewPending = false;  // outlives the scene
    int stage = 1;
    ShareOptionsPtr standardShare;
    bool shown = false;

    void enter(platform::Group* sceneView);  // the scene is about to appear
    void leave();                            // the scene is being left

    // The flows, as the events drive them.
    void collect(const std::string& key);
    void button(const std::string& value);
    void raiseCap(int cap, const std::string& flag);
    void consume();
    // The spend itself, behind the veil already up, with the deal token at hand.
    void spend();
    // Hex SHA-256 of now, the consume count (9 digits), the user id and a
    // random 0..1000000; "-1" without a user id.
    std::string transactionId() const;

    // The ad slots of the screen: name -> {service, x, y, width, height}.
    static nlohmann::json adSlots();
    static const std::vector<std::string>& adSlotNames();

private:
    void onEvent(const Event& e);
    void onLifecycle(int type);
    void onConsumeReply(const Event& e);
    void offer(const std::string& kind, const std::string& title, const std::string& message,
               const std::vector<std::string>& buttons);
    void acceptOffer(const std::string& kind);
    void noItem(const std::string& message);
    void emptyBox();
    void later(double ms, std::function<void()> fn);
    ShareOptionsPtr shareOptions(const std::string& type, bool twitter) const;
    Listener listener_;
    platform::ListenerId lifecycle_ = 0;
    std::vector<platform::TimerId> timers_;
};

Charge& charge();
void resetCharge();  // tests: the scene's state and listeners dropped

// Registers the scene under "Controller.charge".
void registerChargeScene();

}  // namespace kumori
