#pragma once
// View.epilogue_view: the epilogue's page screen over the picture of the final
// look, then the closing picture on a dark layer; tapping it reports "ended".
#include <string>

#include "View/prologue_view.hpp"

namespace kumori {

class EpilogueView : public StoryPageView {
public:
    static constexpr const char* kClosingPicture = "story/popup.jpg";  // under globals().ImgDir
    static constexpr double kDarkAlpha = 200;                          // of 255
    static std::string backgroundPicture(double look);                 // "story/epilogue/L.jpg"

    EpilogueView();
    // Builds the page screen with the epilogue model's pages over the picture
    // of `look` unless it (or the closing picture) is up; true when built.
    bool create(platform::Group* parent, double look);
    void destroy() override;
    bool exists() const override { return group != nullptr || closing != nullptr; }

    platform::GroupPtr closing;  // the closing picture's layer while shown

protected:
    void place(sentence::Sentence& s, double textHeight) override;
    void finish() override;

private:
    platform::Group* parent_ = nullptr;
};

EpilogueView& epilogue_view();
void resetEpilogueView();  // tests

}  // namespace kumori
