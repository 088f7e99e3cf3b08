#pragma once
// View.settings_view: the settings screen over the play screen. A dimmed
// layer that takes every touch, and a panel with one page at a time:
//   "main"     music and sound effects (on/off, level 1-5), text speed, and
//              the buttons for the data transfer, the terms, the privacy
//              policy and deleting the account
//   "transfer" issue a transfer id here, or enter one from another device
//   "issue"    the password for a new id
//   "issued"   the id, its expiry, and what to do with it
//   "enter"    an id and its password
// Events: "settings_view-tapEventListener" {value, level | speed}: value is
// one of close, music, music_level, effects, effects_level, speed, transfer,
// terms, privacy, delete, back, issue, issue_send, enter, enter_send.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Module/object.hpp"
#include "Widget/text_field.hpp"
#include "platform/display.hpp"

namespace kumori {

class SettingsView : public EventEmitter {
public:
    static constexpr double kPanelWidth = 580, kPanelHeight = 940;

    ~SettingsView() override;

    // Builds the layer and the main page unless shown (false then).
    bool create();
    void destroy();
    bool isShown() const { return group != nullptr; }

    // Shows a page; "issued" shows the id and its expiry (epoch seconds, 0: none known).
    void showPage(const std::string& page, const std::string& transferId = "", long long expiresAt = 0);
    const std::string& page() const { return page_; }
    // The main page again, drawn from the settings as they are now.
    void refresh();

    // What the fields of the page hold ("" when the page has no such field).
    std::string password() const;
    std::string transferIdInput() const;

    // "2027/01/10 13:22" in the device's local time.
    static std::string expiryText(long long epoch);

    platform::GroupPtr group;
    platform::GroupPtr panel;
    platform::GroupPtr content;  // the page's own objects

private:
    void tapped(const std::string& value, nlohmann::json extra = nlohmann::json::object());
    // A rounded button; a tap on it calls onTap.
    platform::GroupPtr pill(const std::string& name, const std::string& label, double cx, double cy, double w, double h,
                            bool chosen, double fontSize, std::function<void()> onTap);
    std::shared_ptr<platform::TextObject> label(const std::string& text, double x, double y, double size,
                                                bool centred = false, double width = 0);
    double top() const;
    void mainPage();
    void transferPage();
    void issuePage();
    void issuedPage(const std::string& id, long long expiresAt);
    void enterPage();
    std::string page_;
    std::unique_ptr<TextField> passwordField_, idField_;
};

SettingsView& settings_view();
void resetSettingsView();  // tests

}  // namespace kumori
