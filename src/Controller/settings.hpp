#pragma once
// Controller.settings: the settings screen, an overlay over the play screen
// opened from the header's settings button. It changes the settings at once
// (Service.settings), runs the data transfer both ways and deletes the
// account after two confirmations (Model.account_model), and opens the terms
// and the privacy policy, pages of the game server.
#include <string>

#include "Module/object.hpp"

namespace kumori {

class SettingsScene {
public:
    static constexpr const char* kScene = "Controller.settings";

    SettingsScene();
    ~SettingsScene();
    SettingsScene(const SettingsScene&) = delete;
    SettingsScene& operator=(const SettingsScene&) = delete;

    bool shown = false;
    void enter();
    void leave();

    // A password the server takes for a transfer: 6 to 32 characters of printable ASCII, no spaces.
    static bool acceptablePassword(const std::string& password);

private:
    void onView(const Event& e);
    void onModel(const Event& e);
    void issue();
    void use();
    void confirmDelete();
    Listener viewListener_, modelListener_;
};

SettingsScene& settingsScene();
void resetSettingsScene();

void registerSettingsScene();

}  // namespace kumori
