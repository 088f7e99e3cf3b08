#pragma once
// View.play_view: the play screen. Draws the background, the two reply panels
// and buttons, the popups, the four-second loading modal and the fever effect,
// and reports taps; the play scene decides what they mean.
//
// Events: "play_view-create-finish";
//   "play_view-tapEventListener" (value "select", params: the entry,
//     target: {type: "select1"/"select2", params: the entry});
//   "play_view-confirmBtnListener-tap" (type "yes"/"no", value: the entry with "yes");
//   "play_view-showLoadingModal-finished" (value: the entry);
//   "play_view-closeBtn-tap" (value: "success", "change", "level_line",
//     "level_twitter", "failure", "fail_twitter", "fail_line"; data: the failed
//     entry on the failure popup's share buttons).
// Every tap plays "push" first.
//
// The module follows the story model: each "story_model-loadAction-finish"
// puts its value1 and value2 on the panels (reloadCommand).
#include <nlohmann/json.hpp>
#include <string>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/timer.hpp"

namespace kumori {

class PlayView;
PlayView& play_view();
void resetPlayView();

class PlayView : public EventEmitter {
public:
    // Centres of the elements, measured up from the bottom edge of the screen.
    static constexpr double kPanel1Rise = 475;
    static constexpr double kPanel2Rise = 335;
    // Between panel 2 and the footer banner: the buttons' tap areas (10 beyond
    // their pictures) end above the banner's top (H - 195 at the highest).
    static constexpr double kButtonRise = 241;
    static constexpr double kButtonOffset = 150;  // reply buttons left and right of the centre
    static constexpr double kTextInset = 100;     // reply column: screen width minus this
    static constexpr double kTextDrop = 18;       // reply text hangs from this above a panel's centre
    static constexpr double kReplyFontSize = 28;
    static constexpr double kSlideMs = 300;
    static constexpr double kLoadingMs = 4000;
    // The failure popup's texts stay inside its inner panel: sixteen
    // characters of size 32 to a line. The comeback's typewriter wraps once a
    // character would start beyond the fifteenth.
    static constexpr double kResponseFontSize = 32;
    static constexpr double kFailureTextWidth = 16 * kResponseFontSize;
    static constexpr double kResponseWrap = kFailureTextWidth - kResponseFontSize;
    static constexpr size_t kResponseRows = 2;            // rows at the full size
    static constexpr double kResponseSmallFontSize = 28;  // a comeback that needs more
    static constexpr double kResponseBottom = 110;        // below the centre: the share buttons' top less 30
    static constexpr double kCaptionFontSize = 25;
    // The level-up popup's look, in the band between its title and its share
    // buttons: the look's picture left of the centre, its name on the album's
    // plate in the right column, between the popup's two lines of text.
    static constexpr double kLevelLookX = -165;    // from the screen's centre
    static constexpr double kLevelLookDrop = 176;  // below the popup's top edge
    static constexpr double kLevelNameX = 100;
    static constexpr double kLevelNameBottom = 204;  // the plate's bottom, below the top edge

    PlayView();
    ~PlayView() override;

    // Builds the screen and returns its group; nothing (null) while it exists.
    // Starts the music "home" and dispatches "play_view-create-finish".
    platform::GroupPtr create();
    // Removes the screen with every popup, the modal and the fever effect.
    void destroy();

    // Puts two story entries on the panels and the buttons, sliding them in.
    void reloadCommand(const nlohmann::json& entry1, const nlohmann::json& entry2);
    void showSelectBtn();  // the two panels; the reply buttons always stay
    void hideSelectBtn();

    // side: "select1" or "select2" (anything else counts as "select1").
    void showConfirmPopup(const std::string& side, const nlohmann::json& entry);
    void hideConfirmPopup();  // fades out, then removes
    void showLoadingModal(const nlohmann::json& entry);
    void hideLoadingModal();  // also cancels the pending finish
    void showSuccessResponse();
    void hideSuccessResponse();
    // look: the catalogue entry of the look reached (id, name), shown on the
    // popup; without an id the popup shows no look.
    void showLevelUpResponse(const nlohmann::json& look = nullptr);
    void hideLevelUpResponse();
    void showFailureResponse(const nlohmann::json& entry);
    void hideFailureResponse();
    void showFever();
    void hideFever();

    // The screen while it exists, bottom layer first.
    platform::GroupPtr group;
    platform::ObjectPtr background;
    platform::ObjectPtr flash1, flash2;  // "emitter/bg1.png", "emitter/bg2.png"
    // Empty layers for the girlfriend figure (Controller.avatar's group), the
    // header and the footer, in their places; the scene puts them in.
    platform::GroupPtr avatarLayer, headerLayer;
    platform::GroupPtr panel1, panel2;    // panel picture + reply text
    platform::GroupPtr button1, button2;  // reply buttons
    platform::GroupPtr footerLayer;
    std::shared_ptr<platform::TextObject> text1, text2;
    nlohmann::json params1, params2;  // the entries on the buttons

    // Popups and effects while shown (each on its own tap-absorbing layer).
    platform::GroupPtr confirmPopup, loadingModal, successPopup, levelUpPopup, failurePopup, fever;

    bool selectShown() const { return selectShown_; }

private:
    friend PlayView& play_view();
    friend void resetPlayView();

    Listener storyListener_;
    bool selectShown_ = true;
    platform::TimerId loadingTimer_ = 0;
    platform::TimerId blinkTimer_ = 0;
    platform::TimerId feverTimer_ = 0;
    platform::TimerId swingTimer_ = 0;

    void tapped(const Event& e);
    void stopTimer(platform::TimerId& id);
    void dropPopup(platform::GroupPtr& popup);
    // A tap area on `popup` reporting "play_view-closeBtn-tap" with `value`
    // (and `data` when not null) while that popup is the one shown.
    void closeArea(platform::GroupPtr& popup, double cx, double cy, double w, double h, const std::string& value,
                   const nlohmann::json& data = nullptr);
    void resetFlash();
};

// The module; its listener on the story model is kept registered on the
// model in use.
PlayView& play_view();
void resetPlayView();  // tests

}  // namespace kumori
