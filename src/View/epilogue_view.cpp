/*
 * Shows the epilogue's pages over the picture of a look, then a closing picture whose tap reports
 * "ended". create() takes the pages from the epilogue model and leaves the page screen to the base
 * class, and finish() replaces that screen with the closing layer in the same parent. Both stages
 * count as existing, so create() is refused until destroy() has cleared them.
 */
#include "View/epilogue_view.hpp"

#include <memory>
#include <vector>

#include "Model/epilogue_model.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/number.hpp"
#include "Module/veil.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

std::unique_ptr<EpilogueView>& instance() { return keptSlot<EpilogueView>(); }

}  // namespace

std::string EpilogueView::backgroundPicture(double look) {
    return "story/epilogue/" + number::numberText(look) + ".jpg";
}

EpilogueView::EpilogueView() : StoryPageView("epilogue_view") {}

bool EpilogueView::create(platform::Group* parent, double look) {
    if (exists()) return false;
    // Kept as a bare pointer for finish(), which runs later, so the parent has to outlive the page
    // screen.
    parent_ = parent;
    pages = epilogue_model().data;
    build(parent, backgroundPicture(look));
    return true;
}

void EpilogueView::place(sentence::Sentence& s, double) {
    s.x = kTextLeft;
    s.y = globals().H / 2 + 50;
}

void EpilogueView::finish() {
    removePage(shown);
    // The qualified call takes down the page screen alone, before the closing layer is made.
    StoryPageView::destroy();

    const Globals& g = globals();
    closing = platform::newGroup(parent_);
    closing->name = "epilogue_closing";
    createBlackFilter(0, 0, g.W, g.H, closing.get(), std::vector<double>{0, 0, 0, kDarkAlpha});
    auto picture = display::newImage(closing.get(), g.ImgDir + kClosingPicture, 0, 0);
    if (!picture) {  // keep something to tap when the picture is missing
        auto plain = platform::newRect(closing.get(), 0, 0, g.W - 100, g.H / 2);
        plain->anchorX = plain->anchorY = 0;
        picture = plain;
    }
    picture->name = "closing";
    picture->x = (g.W - picture->width) / 2;
    picture->y = (g.H - picture->height) / 2;
    picture->addTap([this](const platform::TapEvent&) {
        tap("ended");
        return true;
    });
}

// Works in either stage, since each part is removed if it is there.
void EpilogueView::destroy() {
    StoryPageView::destroy();
    if (closing) closing->removeSelf();
    closing.reset();
}

EpilogueView& epilogue_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<EpilogueView>();
    return *v;
}

void resetEpilogueView() {
    auto& v = instance();
    if (v) v->destroy();
    v.reset();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kEpilogueViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.epilogue_view", resetEpilogueView);

}  // namespace kumori
