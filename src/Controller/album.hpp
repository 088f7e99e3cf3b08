#pragma once
// Controller.album: the album scene. Opens on the growth tab unless the
// `type` parameter says "story"; a reached look opens the girlfriend card, an
// unlocked comeback the quotations overlay. The review button offers the
// review cap reward, granted when the player comes back from the review page.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/runtime.hpp"

namespace kumori {

class Album {
public:
    static constexpr const char* kScene = "Controller.album";
    static constexpr double kAwaySeconds = 10;  // a longer absence counts as a visit
    static constexpr int kReviewCap = 25;

    Album();
    ~Album();
    Album(const Album&) = delete;
    Album& operator=(const Album&) = delete;

    // Scene state.
    std::string type = "growth";  // the open tab
    bool reviewPending = false;   // outlives the scene
    std::optional<int64_t> suspendTime;
    bool shown = false;

    // The scene is about to appear (params: its parameters) / being left.
    void enter(platform::Group* sceneView, const nlohmann::json& params = nullptr);
    void leave();

    // The ad slots of the screen: name -> {service, x, y, width, height}.
    static nlohmann::json adSlots();
    static const std::vector<std::string>& adSlotNames();

private:
    void onEvent(const Event& e);
    void onTap(const std::string& value, const nlohmann::json& params);
    void onLifecycle(int type);
    void askGrowth();
    void askStory();
    Listener listener_;
    platform::ListenerId lifecycle_ = 0;
};

Album& album();
void resetAlbum();  // tests: the scene's state and listeners dropped

// Registers "Controller.album" and its two overlays, "Controller.chara" and
// "Controller.quotations".
void registerAlbumScene();

}  // namespace kumori
