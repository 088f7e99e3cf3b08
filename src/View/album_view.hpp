#pragma once
// View.album_view: the album screen. Two tabs over one scroll list: the
// growth tab (the eighteen looks, two to a row) and the story tab (the
// girlfriend's comebacks, one a row), with the completion rate of the open
// tab in the top right.
//
// Events: "album_view-tapEventListener" {value: "unlock-album" | "lock-album"
// (params: the look), "unlock" | "lock" (params: the story entry), "review"},
// "album_view-createGrowthBtn-changeBtn" {type}, "album_view-createStoryBtn-changeBtn" {type}.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Widget/footer.hpp"
#include "Widget/header.hpp"
#include "Module/object.hpp"
#include "platform/display.hpp"
#include "platform/widget.hpp"

namespace kumori {

class AlbumView : public EventEmitter {
public:
    static constexpr const char* kTag = "album";
    static constexpr const char* kLockedName = "？？？";
    static constexpr const char* kNoName = "ああああ";
    static constexpr double kTabY = 180;
    static constexpr double kTabOffset = 155;  // tab and cell centres from the middle
    static constexpr double kListTop = 250;
    static constexpr double kCellRow = 350;
    static constexpr double kStoryRow = 140;

    // The rate text: n of total as a percentage, one decimal; 0.0 without a total.
    static std::string rateText(double n, double total);
    // Whether a look or a story entry is shown unlocked.
    static bool lookUnlocked(const nlohmann::json& look);
    static bool entryUnlocked(const nlohmann::json& entry);
    // Picture of a cell (under the images folder).
    static std::string cellImage(const nlohmann::json& look);
    // Picture of a story row: "album/undeploy.png" when its `is_` is 0.
    static std::string rowImage(const nlohmann::json& entry);
    // A look's name plate as a cell shows it: "album/avatar/cell_title.png"
    // hung from its bottom centre at (x, bottom), the name in white on a red
    // emboss, narrowed to the plate when long. Returns the name's text.
    static std::shared_ptr<platform::TextObject> namePlate(platform::Group* parent, const std::string& name, double x,
                                                           double bottom);

    AlbumView();
    ~AlbumView() override;
    AlbumView(const AlbumView&) = delete;
    AlbumView& operator=(const AlbumView&) = delete;

    // Builds the screen for the tab type ("growth" or "story") into `parent`
    // (the stage when null) and follows the two models. False when it exists.
    bool create(const std::string& type, platform::Group* parent = nullptr);
    void destroy();
    bool isShown() const { return group != nullptr; }

    // t 0: the tab can be tapped; 1: it is the open one. Each announces the change.
    void changeGrowthBtn(int t);
    void changeStoryBtn(int t);
    void createGrowthContents(const nlohmann::json& list);
    void createStoryContents(const nlohmann::json& list);
    void updateComp(double n);
    void updateRate(double n);

    // Elements, null while not shown.
    platform::GroupPtr group;
    platform::GroupPtr panelSlot, headerSlot, footerSlot;
    platform::ObjectPtr panel;
    std::shared_ptr<platform::TextObject> rate;
    platform::ObjectPtr reviewArea;
    platform::ObjectPtr growthNormal, growthSelected, storyNormal, storySelected;
    std::shared_ptr<platform::ScrollView> list;
    std::shared_ptr<HeaderInstance> headerView;
    std::shared_ptr<FooterInstance> footerView;
    std::string panelImage;  // the tab panel's picture

private:
    void tapped(const std::string& value, const nlohmann::json& params = nullptr);
    void onModel(const Event& e);
    void selectTab(bool growth, int t);
    void setPanel(const std::string& image);
    void fitList();
    platform::ObjectPtr hitArea(double cx, double cy, double w, double h);
    Listener modelListener_;
};

AlbumView& album_view();
void resetAlbumView();  // tests: the screen destroyed, a fresh view

}  // namespace kumori
