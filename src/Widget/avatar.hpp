#pragma once
// Controller.avatar: the girlfriend on screen, one figure at a time, shared by
// the play view and the girlfriend card. Her figure bobs, she makes a remark in
// a speech bubble now and then and whenever she is tapped, a tap plays her
// voice, and after a good reply the evolution animation runs before her new
// look is shown.
//
// Event: {"name": "avatar-evolutionAvatar-finish"} with "evolution": true when
// the animation was played (no "evolution" field when it was not).
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/timer.hpp"

namespace kumori {

class Avatar : public EventEmitter {
public:
    static constexpr double kFigureY = 636;  // centre of the figure in `group`
    static constexpr double kShowDelayMs = 300;
    static constexpr double kBobDistance = 5;
    static constexpr double kBobMs = 1000;
    static constexpr double kCycleMs = 1000;
    static constexpr int kCycleRemarkEvery = 10;  // ticks
    static constexpr double kBubbleAboveMiddle = 140;
    static constexpr double kBubbleGrowMs = 500;
    static constexpr const char* kDefaultRemark = "ファイトだよっ！";
    static constexpr double kBubbleTextInset = 200;  // remark width: screen width minus this
    static constexpr double kBubbleTextSize = 30;

    ~Avatar() override;

    platform::GroupPtr group;           // holds the figure and her bubble
    platform::ObjectPtr avatar;         // the figure shown, or null
    std::string image;                  // picture of the current look, under the resource directory
    std::string status = "dead";        // "alive" after create
    platform::GroupPtr commentGroup;    // the bubble on screen, or null
    platform::GroupPtr evolutionGroup;  // the evolution animation while it plays

    // The look shown: `look`, else the record's `level`; at least 1.
    static int lookOf(std::optional<int> look);
    // The voice lines a tap on a look can play.
    static std::pair<int, int> voiceRange(int look);
    // "avatar/negative_NN.png" under the images folder.
    static std::string imagePath(int look);
    // The look shown during the evolution into `look`.
    static int previousLook(int look);

    // Makes `group` with the figure; status "alive". Returns `group`.
    platform::GroupPtr create(std::optional<int> look = std::nullopt, bool voiceOnly = false);
    // Replaces the figure by the look (default the record's `level`).
    void changeStatus(std::optional<int> look = std::nullopt, bool voiceOnly = false);
    void move();
    // Starts the remark cycle (replacing one that runs).
    void comment();
    void stopComment();
    void tapToComment(int lowest, int highest);
    void tapToVoice(int lowest, int highest);
    void destroyComment();
    void destroyAvatar();
    void destroy();
    void evolutionAvatar();

    // A bubble with `text` (the default remark when empty); replaces none.
    void showBubble(const std::string& text);
    bool cycleRunning() const { return cycle_ != 0; }

private:
    platform::TimerId cycle_ = 0;
    platform::TimerId showTimer_ = 0;
    platform::TimerId pauseTimer_ = 0;
    void remarkAttempt();
    std::string randomRemark() const;
    void bob(const std::weak_ptr<platform::DisplayObject>& figure, bool down);
    void hop(int step);
    void blink(double total, bool fadeOut);
    void finishEvolution();
    void endEvolution();
    bool evolutionRunning(const std::weak_ptr<platform::Group>& weak) const;
    platform::ObjectPtr evolutionFigure_, evolutionWhite_, evolutionTitle_;
};

Avatar& avatar();
void resetAvatar();  // tests: figure, bubble, cycle and animation gone, no listeners

}  // namespace kumori
