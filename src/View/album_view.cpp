/*
 * Builds the album screen from back to front and then lets model events fill it. create() lays out
 * the fixed parts with an empty list and a rate of 0.0, and subscribes to the avatar and story
 * models last; onModel() routes their list events to the two content builders and their count
 * events to the rate text. Both tabs share one panel, one list and one rate label, so the latest
 * event decides what each shows. Taps and tab changes go out as events, and fetching the matching
 * data is left to the listeners. After destroy(), create() can run again.
 */
#include "View/album_view.hpp"

#include <cmath>
#include <cstdio>

#include "Module/events.hpp"
#include "Service/playerInfo.hpp"
#include "Service/sound.hpp"
#include "Model/avatar_model.hpp"
#include "Model/story_model.hpp"
#include "Module/assets.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/content.hpp"
#include "platform/modules.hpp"
#include "platform/transition.hpp"

namespace kumori {

namespace {

std::unique_ptr<AlbumView>& instance() { return keptSlot<AlbumView>(); }

std::string img(const std::string& name) { return globals().ImgDir + name; }

const platform::Color kWhite{255, 255, 255, 255};
const platform::Color kNameEmboss{237, 0, 58, 255};
const platform::Color kDarkGrey{64, 64, 64, 255};
constexpr double kNameEmbossOffset = 2;

// A string field, or `fallback` when it is absent, not text or empty.
std::string field(const nlohmann::json& entry, const char* key, const std::string& fallback) {
    if (!entry.is_object()) return fallback;
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) return fallback;
    return it->get<std::string>();
}

std::shared_ptr<platform::TextObject> label(platform::Group* parent, const std::string& s, double x, double y,
                                            double size, const std::string& font, platform::Color colour,
                                            double width = 0) {
    platform::TextOptions o;
    o.text = s;
    o.x = x;
    o.y = y;
    o.width = width;
    o.fontSize = size;
    o.font = font;
    o.align = platform::TextAlign::Center;
    auto t = platform::newText(parent, o);
    t->fill = colour;
    return t;
}

}  // namespace

std::shared_ptr<platform::TextObject> AlbumView::namePlate(platform::Group* parent, const std::string& name, double x,
                                                           double bottom) {
    auto plate = display::newImageAt(parent, img("album/avatar/cell_title.png"), x, bottom, 0.5, 1);
    // The plate hangs from its bottom edge (anchor 1), so its middle is half its height above y;
    // 27 stands in for that half when there is no picture.
    const double plateY = plate ? plate->y - plate->height / 2 : bottom - 27;
    auto emboss = label(parent, name, x + kNameEmbossOffset, plateY + kNameEmbossOffset, 30, "bold", kNameEmboss);
    auto shown = label(parent, name, x, plateY, 30, "bold", kWhite);
    shown->name = "name";
    const double room = (plate ? plate->width : 250) - 20;
    // Both copies get the same scale, or the emboss would no longer match the text. On a plate 250
    // wide the room is 230, so a name 460 wide is scaled to 0.5, and one of 230 or less stays at
    // 1.
    const double fit = shown->width > room ? room / shown->width : 1;
    emboss->xScale = emboss->yScale = shown->xScale = shown->yScale = fit;
    return shown;
}

std::string AlbumView::rateText(double n, double total) {
    // A total of zero or less gives 0 instead of a division by zero, and so does a count that is
    // not finite. 9 of 18 gives "50.0".
    const double share = total > 0 && std::isfinite(n) ? n / total * 100 : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3.1f", share);
    return buf;
}

bool AlbumView::lookUnlocked(const nlohmann::json& look) {
    // Look 1 is open whatever its unlock flag says; the others need exactly 1.
    return look_entry::id(look) == 1 || look_entry::unlock(look) == 1;
}

// Unlike a look's flag, any non-zero value counts here, so 2 opens a story entry.
bool AlbumView::entryUnlocked(const nlohmann::json& entry) { return story_entry::is_check(entry) != 0; }

std::string AlbumView::cellImage(const nlohmann::json& look) {
    const int id = look_entry::id(look);
    return lookUnlocked(look) ? assets::albumUnlockImage(id) : assets::albumLockImage(id);
}

std::string AlbumView::rowImage(const nlohmann::json& entry) {
    // Only a readable 0 picks the undeploy picture; an absent or unreadable `is_` falls through to
    // the other one.
    if (entry.is_object() && entry.contains("is_")) {
        auto n = toNumber(entry["is_"]);
        if (n && *n == 0) return "album/undeploy.png";
    }
    return "album/deploy.png";
}

AlbumView::AlbumView() {
    // One listener serves for the view's whole life, because destroy() has to hand the models the
    // same one that create() registered.
    modelListener_ = makeListener([this](const Event& e) { onModel(e); });
}

AlbumView::~AlbumView() { destroy(); }

platform::ObjectPtr AlbumView::hitArea(double cx, double cy, double w, double h) {
    auto r = platform::newRect(group.get(), cx, cy, w, h);
    r->alpha = globals().HitTestAlha;
    r->isHitTestable = true;
    return r;
}

bool AlbumView::create(const std::string& type, platform::Group* parent) {
    if (group) return false;
    const double W = globals().W, H = globals().H;
    const bool growth = type != "story";
    group = platform::newGroup(parent);
    group->name = "album_view";

    // 1. Background: swallows what nothing above takes.
    if (auto bg = display::newImage(group.get(), img("bg.jpg"))) {
        bg->addTap([](const platform::TapEvent&) { return true; });
        bg->addTouch([](const platform::TouchEvent&) { return true; });
    }
    // 2. Header without its buttons.
    headerSlot = platform::newGroup(group.get());
    headerView = header().new_();
    if (auto g = headerView->show(false)) headerSlot->insert(g);
    // 3. Rate plate and text.
    const double rowY = HeaderInstance::kButtonY;
    auto plate = display::newImageAt(group.get(), img("album/rate_bg.png"), W - 180, rowY);
    const double plateRight = plate ? plate->x + plate->width / 2 : W - 70;
    rate = label(group.get(), rateText(0, 1), W - 180 - 10, rowY + 8, 40, "bold", kWhite);
    rate->name = "rate";
    // 4. The review button, just right of the plate.
    reviewArea = hitArea(plateRight + 50, rowY, 100, 100);
    reviewArea->name = "review";
    reviewArea->addTap([this](const platform::TapEvent&) {
        tapped("review");
        return true;
    });
    // 5. The tab panel, its bottom on the bottom of the screen. The tabs and
    // the list lie on it: they are placed for the 640 x 1136 canvas and move
    // down with it on a taller screen.
    const double drop = H - platform::kContentHeight;
    panelSlot = platform::newGroup(group.get());
    setPanel(growth ? "album/avatar/popup.png" : "album/story/popup.png");
    // 6. Tabs: a normal area to tap and a selected one that does nothing.
    auto tab = [this, drop](double cx, bool isGrowth, bool selected) {
        auto a = hitArea(cx, kTabY + drop, 300, 100);
        a->name = std::string(isGrowth ? "growth" : "story") + (selected ? "-selected" : "");
        if (selected) {
            a->addTap([](const platform::TapEvent&) { return true; });
        } else {
            a->addTap([this, isGrowth](const platform::TapEvent&) {
                sound().play("push");
                if (isGrowth)
                    changeGrowthBtn(1);
                else
                    changeStoryBtn(1);
                return true;
            });
        }
        return a;
    };
    growthNormal = tab(W / 2 - kTabOffset, true, false);
    growthSelected = tab(W / 2 - kTabOffset, true, true);
    storyNormal = tab(W / 2 + kTabOffset, false, false);
    storySelected = tab(W / 2 + kTabOffset, false, true);
    // selectTab() is called directly, not through changeGrowthBtn() or changeStoryBtn(), so
    // building the screen sends no tab event.
    selectTab(growth, 1);
    selectTab(!growth, 0);
    // 7. The list.
    platform::ScrollViewOptions so;
    so.left = 0;
    so.top = kListTop + drop;
    so.width = W;
    // H cancels out through drop: on the 1136 canvas this is 736 for any screen height, from 250 +
    // drop down to 150 above the bottom edge.
    so.height = H - 400 - drop;
    list = platform::newScrollView(group.get(), so);
    list->name = "album_list";
    // 8. Footer; swallows taps and touches.
    footerSlot = platform::newGroup(group.get());
    footerView = footer().new_();
    if (auto g = footerView->show()) {
        footerSlot->insert(g);
        for (const auto& c : g->children()) {
            // Footer parts with a tap listener of their own keep it; the rest get one that returns
            // true, so that taps on them do not fall through to what lies below.
            if (!c->hasTapListeners()) c->addTap([](const platform::TapEvent&) { return true; });
            c->addTouch([](const platform::TouchEvent&) { return true; });
        }
    }

    // Subscribed last, when the list and the rate that onModel() writes to have been set up.
    avatar_model().addEventListener(modelListener_);
    story_model().addEventListener(modelListener_);
    return true;
}

void AlbumView::destroy() {
    // A second call does nothing, as when the destructor follows an explicit destroy().
    if (!group) return;
    if (headerView) headerView->hide();
    if (footerView) footerView->hide();
    platform::Transitions::get().cancelTag(kTag);
    avatar_model().removeEventListener(modelListener_);
    story_model().removeEventListener(modelListener_);
    group->removeSelf();
    group.reset();
    panelSlot.reset();
    headerSlot.reset();
    footerSlot.reset();
    panel.reset();
    rate.reset();
    reviewArea.reset();
    growthNormal.reset();
    growthSelected.reset();
    storyNormal.reset();
    storySelected.reset();
    list.reset();
    headerView.reset();
    footerView.reset();
    panelImage.clear();
}

void AlbumView::setPanel(const std::string& image) {
    // Refilling the list of the open tab keeps the panel as it is. A panel that failed to load
    // stays null, so the next call tries again.
    if (!panelSlot || (panel && panelImage == image)) return;
    panelSlot->clear();
    panel = display::newImageAt(panelSlot.get(), img(image), globals().W / 2, globals().H, 0.5, 1);
    panelImage = image;
}

void AlbumView::selectTab(bool growth, int t) {
    auto& normal = growth ? growthNormal : storyNormal;
    auto& selected = growth ? growthSelected : storySelected;
    // One of the pair is shown at a time: the inert area when t is 1, the tappable one for any
    // other value.
    if (normal) normal->isVisible = t != 1;
    if (selected) selected->isVisible = t == 1;
}

void AlbumView::changeGrowthBtn(int t) {
    // Only the growth pair changes. The story tab keeps its state until changeStoryBtn() is
    // called, so a full switch takes a call for each tab.
    selectTab(true, t);
    dispatchEvent({{"name", event::albumViewCreateGrowthBtnChangeBtn}, {"type", t}});
}

void AlbumView::changeStoryBtn(int t) {
    selectTab(false, t);
    dispatchEvent({{"name", event::albumViewCreateStoryBtnChangeBtn}, {"type", t}});
}

void AlbumView::tapped(const std::string& value, const nlohmann::json& params) {
    sound().play("push");
    Event e{{"name", event::albumViewTapEventListener}, {"value", value}};
    // The key is left out for a tap without data, such as "review", so listeners have to check for
    // it before reading.
    if (!params.is_null()) e["params"] = params;
    dispatchEvent(e);
}

void AlbumView::createGrowthContents(const nlohmann::json& looks) {
    if (!list) return;
    setPanel("album/avatar/popup.png");
    // Old cells go before the input is looked at, so null or anything else that is not an array
    // leaves an empty list.
    list->content()->clear();
    const double W = globals().W;
    if (looks.is_array()) {
        int i = 0;
        for (const auto& look : looks) {
            ++i;
            const bool open = lookUnlocked(look);
            auto cell = platform::newGroup(list->content().get());
            cell->name = "cell:" + std::to_string(look_entry::id(look));
            // Odd positions go left and even ones right. With W = 640, cells 1 and 2 stand at x
            // 165 and 475, both at y 250, and cell 3 starts the next row at x 165, y 600.
            cell->x = i % 2 == 1 ? W / 2 - kTabOffset : W / 2 + kTabOffset;
            cell->y = std::floor((i + 1) / 2.0) * kCellRow - 100;
            auto frame = display::newImageAt(cell.get(), img("album/avatar/cell_bg.png"), 0, 0);
            const double half = frame ? frame->height / 2 : 165;
            if (frame) {
                const std::string value = open ? "unlock-album" : "lock-album";
                // The look is captured by copy, since the tap can come after the caller's JSON is
                // gone.
                frame->addTap([this, value, look](const platform::TapEvent&) {
                    tapped(value, look);
                    return true;
                });
            }
            display::newImageAt(cell.get(), img(cellImage(look)), 0, -20);
            // The plate ends 12 above the frame's lower edge: a frame 330 high has a half of 165,
            // which puts it 153 below the cell's centre. A locked look does not reveal its name.
            namePlate(cell.get(), open ? field(look, "name", kNoName) : kLockedName, 0, half - 12);
        }
    }
    fitList();
}

void AlbumView::createStoryContents(const nlohmann::json& entries) {
    if (!list) return;
    setPanel("album/story/popup.png");
    list->content()->clear();
    const double W = globals().W;
    if (entries.is_array()) {
        int i = 0;
        for (const auto& entry : entries) {
            ++i;
            const bool open = entryUnlocked(entry);
            auto row = platform::newGroup(list->content().get());
            row->name = "row:" + std::to_string(story_entry::id(entry));
            row->x = W / 2;
            row->y = i * kStoryRow;
            if (auto pic = display::newImageAt(row.get(), img(rowImage(entry)), 0, 0)) {
                const std::string value = open ? "unlock" : "lock";
                pic->addTap([this, value, entry](const platform::TapEvent&) {
                    tapped(value, entry);
                    return true;
                });
            }
            // An open entry without a usable title gets the same placeholder as a locked one; only
            // its tap value tells them apart.
            auto title = label(row.get(), open ? field(entry, "res_title", kLockedName) : kLockedName, 0, 0, 32, "bold",
                               kDarkGrey, W - 150);
            title->embossed = true;
            title->touchStyle();
            title->name = "title";
        }
    }
    fitList();
}

void AlbumView::fitList() {
    const auto& content = list->content();
    const platform::Bounds b = content->contentBounds();
    // The bounds of an empty list are ignored and its height is taken as 0. Rows 1000 high in all
    // give a scroll height of 1500.
    const double height = content->numChildren() > 0 ? b.height() : 0;
    // Room below the last row, so that it can be scrolled clear of the footer.
    list->setScrollHeight(1.5 * height);
    // A fresh list opens at its first row.
    list->scrollTo(0);
}

void AlbumView::updateComp(double n) {
    // The total is read from the model at this moment, so a later change of dataNum shows only at
    // the next update.
    if (rate) rate->setText(rateText(n, avatar_model().dataNum));
}

void AlbumView::updateRate(double n) {
    if (rate) rate->setText(rateText(n, story_model().dataNum));
}

void AlbumView::onModel(const Event& e) {
    const std::string name = eventText(e, "name");
    // A missing key reads as null, which for a list event empties the list instead of failing.
    auto value = [&e](const char* key) {
        auto it = e.find(key);
        return it != e.end() ? *it : nlohmann::json();
    };
    if (name == event::avatarModelGetListFinish) {
        createGrowthContents(value("data"));
    } else if (name == event::storyModelGetListFinish) {
        createStoryContents(value("data"));
    } else if (name == event::avatarModelGetUnlockNumFinish) {
        if (auto n = toNumber(value("count"))) updateComp(*n);
    } else if (name == event::storyModelGetCheckNumFinish) {
        if (auto n = toNumber(value("data"))) updateRate(*n);
    }
}

AlbumView& album_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<AlbumView>();
    return *v;
}

// Deleting the view runs destroy() through its destructor, so a reference taken from album_view()
// earlier must not be used afterwards.
void resetAlbumView() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAlbumViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.album_view", resetAlbumView);

}  // namespace kumori
