#pragma once
// Controller.chara: the girlfriend card overlay (parameter `id`: the look).
// Shares the card to Twitter or LINE (no reward) and closes back to the album.
#include <nlohmann/json.hpp>

#include "Module/object.hpp"
#include "Plugin/share/share.hpp"

namespace kumori {

class Chara {
public:
    static constexpr const char* kScene = "Controller.chara";

    Chara();
    ~Chara();
    Chara(const Chara&) = delete;
    Chara& operator=(const Chara&) = delete;

    int id = 0;
    ShareOptionsPtr options;
    bool shown = false;

    void enter(const nlohmann::json& params);
    void leave();

    // What a share of the card of look `id` posts.
    static ShareOptionsPtr shareOptions(int id);

private:
    void onEvent(const Event& e);
    Listener listener_;
};

Chara& chara();
void resetChara();

void registerCharaScene();

}  // namespace kumori
