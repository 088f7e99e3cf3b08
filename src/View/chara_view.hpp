#pragma once
// View.chara_view: the girlfriend card over the album: one reached look with
// her figure (a tap plays a voice line), her name and her description, and
// the Twitter, LINE and close buttons. Filled when the catalogue answers
// "avatar_model-get-finish".
//
// Events: "chara_view-tapEventListener" {value: "twitter" | "line" | "close"},
// "chara_view-create-finish" (the card has grown in).
#include <memory>
#include <nlohmann/json.hpp>

#include "Module/object.hpp"
#include "platform/display.hpp"

namespace kumori {

class CharaView : public EventEmitter {
public:
    static constexpr double kGrowMs = 300;
    static constexpr double kFadeMs = 200;
    static constexpr double kFigureScale = 0.7;
    static constexpr double kDetailWidth = 200;
    static constexpr double kDetailFontSize = 22;  // the note's rules lie one line skip (32) apart
    static constexpr double kNameWidth = 280;      // inside the name plate
    static constexpr const char* kPlaceholderName = "ああああ";

    CharaView();
    ~CharaView() override;
    CharaView(const CharaView&) = delete;
    CharaView& operator=(const CharaView&) = delete;

    // Builds the card on top of the stage unless it exists (false then) and
    // follows the catalogue.
    bool create(int id);
    // The look's figure, name and description; only while the card exists.
    void update(const nlohmann::json& look);
    // Stops following the catalogue; the card fades out, then goes.
    void destroy();
    bool isShown() const { return group != nullptr; }

    // Screen position of the card's top and bottom edges.
    static double cardTop();
    static double cardBottom();

    int id = 0;
    platform::GroupPtr group;  // the whole overlay while shown
    platform::GroupPtr card;   // what grows in: picture, texts, buttons
    platform::GroupPtr figureSlot;
    std::shared_ptr<platform::TextObject> name, detail;

private:
    void onModel(const Event& e);
    void tapped(const std::string& value);
    Listener modelListener_;
};

CharaView& chara_view();
void resetCharaView();  // tests: the card removed at once, a fresh view

}  // namespace kumori
