/*
 * Types a story out page by page over a full-screen background and reports taps as events.
 * StoryPageView holds the shared sequence, and PrologueView supplies the pages, their position and
 * what happens at the end. build sets up the background, the page layer and the "next" button,
 * then starts a timer whose callback makes the first moveStory call. After that a tap only
 * dispatches an event, so a listener has to call moveStory to turn the page. A non-null group
 * marks the screen as built; moveStory and pageTyped do nothing without it.
 */
#include "View/prologue_view.hpp"

#include <algorithm>
#include <memory>

#include "Module/events.hpp"
#include "Service/sound.hpp"
#include "Model/prologue_model.hpp"
#include "Module/btn.hpp"
#include "Module/display.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

constexpr platform::Color kTextColour{50, 50, 50, 255};
constexpr platform::Color kNoPictureColour{236, 238, 244, 255};

std::unique_ptr<PrologueView>& instance() { return keptSlot<PrologueView>(); }

// Height of the laid-out characters (they start transparent, so the group's
// own bounds would be empty).
double textHeight(const sentence::Sentence& s) {
    // Stays 0 for a sentence without characters. Otherwise the lowest edge wins: characters at y 0
    // and 40, each 32 high, give 72.
    double bottom = 0;
    for (const auto& c : s.characters()) bottom = std::max(bottom, c->y + c->height);
    return bottom;
}

}  // namespace

StoryPageView::StoryPageView(std::string viewName) : name(std::move(viewName)) {}

// The timer's callback captures this, so it must not outlive the object. The display objects are
// left to destroy, which resetPrologueView calls first.
StoryPageView::~StoryPageView() {
    if (startTimer_) platform::Timers::get().cancel(startTimer_);
}

void StoryPageView::build(platform::Group* parent, const std::string& backgroundPicture) {
    const Globals& g = globals();
    group = platform::newGroup(parent);
    group->name = name;
    page = 1;
    shown = 0;
    started_ = false;
    text.clear();

    background = display::newImage(group.get(), g.ImgDir + backgroundPicture, 0, 0);
    if (!background) {  // keep the tap area when the picture is missing
        auto plain = platform::newRect(group.get(), 0, 0, g.W, g.H);
        // Anchored at its top left corner, the screen-sized rectangle comes out at 0, 0 from the
        // centring below.
        plain->anchorX = plain->anchorY = 0;
        plain->fill = kNoPictureColour;
        background = plain;
    }
    // Backgrounds are drawn taller than the canvas: centred, they cover any screen.
    background->x = (g.W - background->width) / 2;
    background->y = (g.H - background->height) / 2;
    background->name = "background";
    background->addTap([this](const platform::TapEvent&) {
        // Sends the number of the page on screen, which is 0 until the first page begins.
        tap("popup", shown);
        return true;
    });

    layer = platform::newGroup(group.get());
    layer->name = "pages";

    btn::PushImageOptions o;
    // A picture with a clear ground: the pill alone over every page's background
    // (a JPEG would carry a rectangle of one background across the others).
    o.image = g.ImgDir + "story/next.png";
    o.focusX = g.W / 2;
    o.focusY = g.H - kNextBottom;
    o.group = group.get();
    o.action = [this] {
        if (started_) tap("next");  // nothing to move on to before page 1
    };
    nextButton = btn::newPushImage(o);
    nextButton->name = "next";
    nextButton->alpha = 0;
    // The background below must not see the same tap.
    nextButton->addTap([](const platform::TapEvent&) { return true; });

    startTimer_ = platform::Timers::get().performWithDelay(kFirstPageDelayMs, [this](const platform::TimerEvent&) {
        // The timer has fired, so its id is cleared and neither destroy nor the destructor cancels
        // it later.
        startTimer_ = 0;
        if (!group) return;
        started_ = true;
        nextButton->alpha = 1;
        moveStory();
    });
}

void StoryPageView::moveStory() {
    if (!group) return;
    // page is the next page to type, counted from 1. With two pages the third call finds page at 3
    // and finishes; with no pages the first call does.
    if (page > static_cast<int>(pages.size())) {
        finish();
        return;
    }
    const int p = page;
    const Globals& g = globals();

    // Cancelled before the alpha is reset, or a running fade would bring the button back while the
    // new page is typing.
    cancelNextFade();
    nextButton->alpha = 0;
    shown = p;

    sentence::SentenceOptions o;
    const std::string& body = pages[static_cast<size_t>(p - 1)];
    o.text = body.empty() ? kEmptyPage : body;
    o.group = layer.get();
    o.width = g.W - kTextMargin;
    o.font = "bold";
    o.fontSize = kFontSize;
    // Captures the page number by value, because page moves on below; pageTyped compares it with
    // shown to recognise a late report.
    o.listener = [this, p] { pageTyped(p); };
    auto s = sentence::newSentence(o);
    s->name = "page" + std::to_string(p);
    s->setFillColor(kTextColour);
    place(*s, textHeight(*s));

    // Page 1 looks for page 0, finds nothing and fades nothing.
    if (auto before = text.find(p - 1); before != text.end()) {
        std::shared_ptr<sentence::Sentence> old = before->second;
        // Taken out of the map before fading, so the old page is removed by its own onComplete and
        // not by removePage or destroy.
        text.erase(before);
        platform::TweenParams fade;
        fade.time = kPageFadeMs;
        fade.alpha = 0;
        fade.onComplete = [](platform::DisplayObject* o) { o->removeSelf(); };
        platform::Transitions::get().to(old, fade);
    }
    text[p] = s;
    page = p + 1;
}

void StoryPageView::pageTyped(int n) {
    // A page fading out may finish typing after the next one has begun.
    if (!group || n != shown) return;
    cancelNextFade();
    platform::TweenParams in;
    in.time = kNextFadeMs;
    in.alpha = 1;
    in.tag = kNextTag;
    nextFade_ = platform::Transitions::get().to(nextButton, in);
}

void StoryPageView::cancelNextFade() {
    if (nextFade_) platform::Transitions::get().cancel(nextFade_);
    nextFade_ = 0;
}

void StoryPageView::removePage(int n) {
    auto it = text.find(n);
    if (it == text.end()) return;
    auto s = it->second;
    text.erase(it);
    s->removeSelf();
}

void StoryPageView::tap(const std::string& value, const nlohmann::json& params) {
    sound().play("push");
    Event e{{"name", name + "-tapEventListener"}, {"value", value}};
    // Only null leaves the field out; a page number of 0 is still sent.
    if (!params.is_null()) e["params"] = params;
    dispatchEvent(e);
}

void StoryPageView::destroy() {
    if (startTimer_) platform::Timers::get().cancel(startTimer_);
    // Zeroed so that a second destroy, or the destructor, has nothing to cancel.
    startTimer_ = 0;
    cancelNextFade();
    for (auto& [n, s] : text) s->removeSelf();
    text.clear();
    if (group) group->removeSelf();
    group.reset();
    layer.reset();
    background.reset();
    nextButton.reset();
    started_ = false;
    shown = 0;
}

// ---- prologue ----

PrologueView::PrologueView() : StoryPageView("prologue_view") {}

bool PrologueView::create(platform::Group* parent) {
    if (exists()) return false;
    // Needed before the timer's first moveStory, which would otherwise find no pages and finish at
    // once.
    pages = prologue_model().data;
    build(parent, kBackground);
    return true;
}

void PrologueView::place(sentence::Sentence& s, double height) {
    s.x = kTextLeft;
    // Centres the text vertically: on a screen 960 high, text 300 high starts at 480 - 150 = 330.
    s.y = globals().H / 2 - height / 2;
}

void PrologueView::finish() {
    // No new page replaces the last one, so it is removed at once, without the fade moveStory
    // gives earlier pages.
    removePage(shown);
    cancelNextFade();
    dispatchEvent(Event{{"name", event::prologueViewGotoStoryFinished}});
}

PrologueView& prologue_view() {
    auto& v = instance();
    if (!v) v = std::make_unique<PrologueView>();
    // The reference is valid until resetPrologueView; the next call after that builds a new view.
    return *v;
}

void resetPrologueView() {
    auto& v = instance();
    if (v) v->destroy();
    v.reset();
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kPrologueViewEntered =
    platform::Modules::get().add(platform::Modules::Layer::View, "View.prologue_view", resetPrologueView);

}  // namespace kumori
