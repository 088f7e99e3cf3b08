#pragma once
// Controller.play: the home scene where the game is played. The girl stands in
// the middle, two replies are offered; a chosen reply costs 30 books, waits four
// seconds and is judged by the director. The same scene runs the fever and the
// rewards for sharing (play_fever.cpp). It draws nothing itself: the play view
// draws and reports taps, this scene listens to the view, the models and the
// clocks and decides.
//
// One program-wide object holds the scene's state (the incentive guard is kept
// across visits); the platform scene registered under "Controller.play" only
// forwards its about-to-appear and leaving notices.
#include <nlohmann/json.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class HeaderInstance;
class FooterInstance;
class Watch;
struct ShareOptions;

class Play {
public:
    static constexpr const char* kScene = "Controller.play";
    static constexpr const char* kCharge = "Controller.charge";
    static constexpr const char* kAlbum = "Controller.album";
    static constexpr const char* kScreen = "Controller.screen";

    static constexpr double kShareDelayMs = 500;               // every share starts this long after the choice
    static constexpr double kTutorialDelayMs = 500;            // first tutorial page
    static constexpr const char* kReplyPopups = "play:reply";  // the confirmation and the result popups
    static constexpr double kLapEndDelayMs = 1000;             // thirteenth net success -> story screen
    static constexpr double kPhotoAskDelayMs = 100;            // screenshot question after the capture

    Play();
    Play(const Play&) = delete;
    Play& operator=(const Play&) = delete;

    Listener listener;  // the one listener on every source
    // Hears the incentive answer on whatever screen is showing: registered on
    // the item model while a request is out.
    Listener incentiveListener;
    platform::Group* object = nullptr;  // the view's group while the scene is entered
    bool entered = false;
    bool loginOfferPending = false;               // a profile came before the ad start reply
    bool loginOfferAfterTutorial = false;         // a profile came while the how-to-play pages were up
    bool incentiveGuard = false;                  // an incentive request is out; no new one yet
    std::shared_ptr<ShareOptions> standardShare;  // the daily login offer's share option
    // The header (with its buttons) and the footer on the view while entered.
    std::shared_ptr<HeaderInstance> headerBar;
    std::shared_ptr<FooterInstance> footerBar;

    // Entering (before the scene becomes visible). `previous` is the scene
    // left; the view goes into `sceneView` when given.
    void enter(const std::string& previous, platform::Group* sceneView = nullptr);
    // Leaving: listeners off, ad slots removed, view destroyed. Clocks and a
    // running fever go on.
    void leave();

    // The fever routine: a fever for what is left of the run that began at
    // feverTime, or the recovery when none is left; `permanent` adds the
    // never-ending fever of rare_item 2.
    void feverRoutine(bool permanent = false);
    // Sends "incentive/share.php" with the veil up, unless the guard is set.
    // True when sent.
    bool sendIncentive(const std::string& type);

    // The type text of a result share's incentive: prefix ("failure-" or
    // "success-") + level + "-" + YYYYMMDDHHMM + "-" + 1..1000.
    static std::string resultIncentiveType(const std::string& prefix);

private:
    bool incentivePending = false;  // an incentive answer is awaited
    void endIncentive();

    void onEvent(const Event& e);
    bool onReplyEvent(const std::string& name, const Event& e);
    bool onFeverEvent(const std::string& name, const Event& e);

    // The reply loop (play.cpp)
    void placeParts();
    void onSelect(const Event& e);
    void onConfirm(const Event& e);
    void onNextFinish(const Event& e);
    void onSuccess();
    void onFailure(const nlohmann::json& entry);
    void onCloseBtn(const Event& e);
    void onEvolutionFinish(const Event& e);
    void backToReplies();
    void shareResult(const std::string& value, const Event& e);
    void onRankUp();
    void onTutorialTap(const std::string& status);
    void onFooter(const std::string& value);
    void openAdSlots();

    // The fever and the share rewards (play_fever.cpp)
    void onHeader(const std::string& value);
    void onFeverButton();
    void onRecoveryShare();
    void onPhotoShare();
    // The day's login offer, judged once the ad start reply has said whether
    // rewards are on (`wallKnown`); until then it waits.
    void onLoginOffer(bool wallKnown);
    void onShopShare(const Event& e);
    void onShareTimer(const std::string& what, const Event& e);
    void onFeverTimer(const std::string& what, const Event& e);
    void updateTimer(const nlohmann::json& fever, const nlohmann::json& share);
};

Play& play();
void resetPlay();  // tests: listeners off, guard clear

// Registers the scene under "Controller.play".
void registerPlayScene();

// Small helpers shared by the scene's two files.
namespace play_parts {
nlohmann::json member(const Event& e, const char* key);  // null when absent
double now();                                            // wall clock, epoch seconds
bool restricted();                                       // __isDeveloped
double rareItem();                                       // the profile's rare_item; 0 when absent
double record(const char* key);                          // a record number, 0 when absent
void setRecord(const char* key, double value);           // set and saved at once
void later(double ms, std::function<void()> fn);         // runs even after the scene is left
void stopMusic();
void restartMusic();  // "home" from the start
void alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
           std::function<void(int)> done = nullptr);
// A recovery share completed after the last fever's run was over: the fever
// is available again, and entering the scene must not mark it recovering.
bool recoveredByShare();
// A twitter share option of `type` with the default message, the "sc.php"
// link and the picture "share/basic.jpg".
std::shared_ptr<ShareOptions> shareOptions(const std::string& type);
void openStore();  // the interstitial in restricted mode, else the page of other apps
}  // namespace play_parts

}  // namespace kumori
