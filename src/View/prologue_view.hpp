#pragma once
// View.prologue_view: the prologue's page screen. StoryPageView is the page
// screen itself, shared with the epilogue (View/epilogue_view.hpp): a
// background, a layer of page texts typed out by the typewriter sentence, and
// the next button.
//
// Events, after the "push" sound:
//   NAME-tapEventListener {value: "next"}               the next button
//   NAME-tapEventListener {value: "popup", params: n}   the background; n is the page on screen
//   NAME-tapEventListener {value: "ended"}              the epilogue's closing picture
//   prologue_view-gotoStory-finished                    the prologue ran past its last page
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/object.hpp"
#include "Module/sentence.hpp"
#include "platform/display.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"

namespace kumori {

class StoryPageView : public EventEmitter {
public:
    static constexpr double kFirstPageDelayMs = 1000;  // create -> next button and page 1
    static constexpr double kNextFadeMs = 200;         // next button in, once a page is typed
    static constexpr double kPageFadeMs = 300;         // the page before fades out
    static constexpr double kNextBottom = 100;         // next button centre above the bottom
    static constexpr double kTextLeft = 80;
    static constexpr double kTextMargin = 200;  // text width = W - this
    static constexpr double kFontSize = 28;
    static constexpr const char* kNextTag = "next";
    static constexpr const char* kEmptyPage = "sample";

    virtual ~StoryPageView();

    const std::string name;    // "prologue_view" or "epilogue_view"
    platform::GroupPtr group;  // the page screen while it exists
    platform::GroupPtr layer;  // page texts, above the background
    platform::ObjectPtr background;
    platform::GroupPtr nextButton;
    // Page texts on screen by page number (1-based); each can show() at once.
    std::map<int, std::shared_ptr<sentence::Sentence>> text;
    int page = 1;                    // the page moveStory shows next
    int shown = 0;                   // the page on screen, 0 before page 1
    std::vector<std::string> pages;  // taken from the model at create

    // Next page, or the end when there is none.
    void moveStory();
    // Removes the page screen (and everything the view shows); cancels its timer.
    virtual void destroy();
    // The page screen or what follows it is up.
    virtual bool exists() const { return group != nullptr; }

protected:
    explicit StoryPageView(std::string viewName);
    // Builds the page screen in `parent`; 1000 ms later the button and page 1.
    void build(platform::Group* parent, const std::string& backgroundPicture);
    // Where a page's text goes, given its laid-out height.
    virtual void place(sentence::Sentence& s, double textHeight) = 0;
    // Past the last page.
    virtual void finish() = 0;
    void tap(const std::string& value, const nlohmann::json& params = nullptr);
    void removePage(int n);
    void cancelNextFade();

private:
    void pageTyped(int n);
    platform::TimerId startTimer_ = 0;
    platform::TransitionId nextFade_ = 0;
    bool started_ = false;  // page 1 has been asked for
};

class PrologueView : public StoryPageView {
public:
    static constexpr const char* kBackground = "story/bg.jpg";  // under globals().ImgDir

    PrologueView();
    // Builds the page screen with the prologue model's pages unless it exists;
    // true when built.
    bool create(platform::Group* parent);

protected:
    void place(sentence::Sentence& s, double textHeight) override;
    void finish() override;
};

PrologueView& prologue_view();
void resetPrologueView();  // tests

}  // namespace kumori
