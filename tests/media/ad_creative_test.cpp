// The simulated ad networks show our test creatives labelled テスト広告.
#include <gtest/gtest.h>

#include "platform/services/ad_networks.hpp"
#include "support/media_files.hpp"
#include "support/platform_fixture.hpp"

using namespace platform;
using namespace platform::services;

namespace {

// Fixture for what an ad looks like on screen. Each test puts creative files under resourceDir or
// leaves them out, drives a network singleton to show an ad, and then searches the Stage's overlay
// root for what appeared.
class AdCreativeTest : public PlatformTest {
protected:
    // The pictures shown in the top layer.
    static std::vector<const ImageObject*> pictures(const DisplayObject& o) {
        // Walks the tree depth first, so pictures come out in child order; a node that is neither
        // image nor group adds nothing.
        std::vector<const ImageObject*> out;
        if (o.type == NodeType::Image && o.isVisible) out.push_back(static_cast<const ImageObject*>(&o));
        if (o.type == NodeType::Group)
            for (const auto& c : static_cast<const Group&>(o).children())
                for (auto* p : pictures(*c)) out.push_back(p);
        return out;
    }
};

}  // namespace

TEST_F(AdCreativeTest, BannerAndInterstitialShowTheTestPicturesInTheirFrames) {
    writePng(resourceDir / "Images/ads/test_banner.png", 640, 100);
    writePng(resourceDir / "Images/ads/test_interstitial.png", 560, 820);
    AdsLibrary::get().init("admob", "app", [](const AdEvent&) {});
    AdsLibrary::get().playLoaded("banner");
    // The y given here is the banner's top edge, which is why yMin is expected to be 1036 below.
    AdsLibrary::get().show("banner", {{"x", 0}, {"y", 1036}});
    auto shown = pictures(*Stage::get().overlayRoot());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->path, "Images/ads/test_banner.png");
    const Bounds b = shown[0]->contentBounds();
    EXPECT_DOUBLE_EQ(b.yMin, 1036);
    EXPECT_DOUBLE_EQ(b.width(), 640);

    // The overlay must be empty before the next network shows its ad, since the check after it
    // expects exactly one picture.
    AdsLibrary::get().hide();
    EXPECT_TRUE(pictures(*Stage::get().overlayRoot()).empty());

    ChartboostPlugin::get().init("cb", "sig", [](const AdEvent&) {});
    ChartboostPlugin::get().play("didDisplay", "rewardedVideo");
    shown = pictures(*Stage::get().overlayRoot());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->path, "Images/ads/test_interstitial.png");
    EXPECT_TRUE(Content::get().H() >= shown[0]->contentBounds().height());  // fits the screen
}

TEST_F(AdCreativeTest, WithoutThePicturesTheFrameSaysTestAdInText) {
    AdsLibrary::get().init("admob", "app", [](const AdEvent&) {});
    // This test writes no PNG, so the frame has to fall back to its text label.
    AdsLibrary::get().playLoaded("banner");
    AdsLibrary::get().show("banner", {{"x", 0}, {"y", 0}});
    EXPECT_NE(Stage::get().findText("テスト広告 AdMob banner"), nullptr);
}
