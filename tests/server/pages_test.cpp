// The house-ad pages and the page of other apps, from the config's other apps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config.hpp"
#include "game_server.hpp"

using namespace kumori::server;

namespace {

// The two apps are opposites: the first has characters that need escaping, a picture and no store
// link; the second has a link and a picture that does not exist.
Config withApps() {
    Config c;
    const auto icon = std::filesystem::temp_directory_path() / "pages_test_icon.png";
    // Binary mode keeps the line break bytes of the PNG signature as they are.
    std::ofstream(icon, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "rest";
    c.other_apps.push_back({"ほしぞら<ベーカリー>", "星のパンを焼く & 売るゲーム。", "", icon.string()});
    c.other_apps.push_back({"ねこ町ポスト", "手紙を届けるパズル。", "https://store.example/post", "/no/such/icon.png"});
    return c;
}

}  // namespace

TEST(Pages, EverySlotShowsOneOtherAppWithItsCopyLeadingToTheStorePage) {
    const Config c = withApps();
    for (const char* slot :
         {"footer", "charge_header", "album_footer", "interstitial", "native_ads", "icon_top_left"}) {
        SCOPED_TRACE(slot);
        const std::string page = ad_page(c, slot);
        const bool first = page.find("ほしぞら&lt;ベーカリー&gt;") != std::string::npos;
        const bool second = page.find("ねこ町ポスト") != std::string::npos;
        // Two truth values that differ mean exactly one is true, so a page with both apps fails as
        // well as a page with none.
        EXPECT_NE(first, second);  // exactly one app
        EXPECT_NE(page.find("href=\"store.php\""), std::string::npos);
        EXPECT_EQ(page.find("<ベーカリー>"), std::string::npos);  // escaped
        if (first) {
            // These ten base64 characters encode just the leading bytes of the signature, so they
            // do not depend on what follows in the file.
            EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGg"), std::string::npos);
        }
        if (second) {
            EXPECT_EQ(page.find("<img"), std::string::npos);  // a missing picture is left out
        }
        EXPECT_EQ(ad_page(c, slot), page);  // the same slot, the same app
        // The native slot and the icon slots have no room for the description; the other four must
        // show it, escaped.
        const bool small = std::string(slot) == "native_ads" || std::string(slot).rfind("icon_", 0) == 0;
        if (!small) {
            EXPECT_TRUE(page.find("星のパンを焼く &amp; 売るゲーム。") != std::string::npos ||
                        page.find("手紙を届けるパズル。") != std::string::npos);
        }
    }
}

TEST(Pages, TheStorePageListsEveryOtherApp) {
    const std::string page = store_page(withApps());
    EXPECT_NE(page.find("ほしぞら&lt;ベーカリー&gt;"), std::string::npos);
    EXPECT_NE(page.find("星のパンを焼く &amp; 売るゲーム。"), std::string::npos);
    // An empty link puts this notice in place of an address.
    EXPECT_NE(page.find("近日公開"), std::string::npos);  // no store link for the first
    EXPECT_NE(page.find("href=\"https://store.example/post\""), std::string::npos);
    EXPECT_NE(page.find("data:image/png;base64,"), std::string::npos);
}

TEST(Pages, WithoutOtherAppsThePagesStillLeadToTheStorePage) {
    const Config none;
    EXPECT_NE(ad_page(none, "footer").find("href=\"store.php\""), std::string::npos);
    // With an empty list the page says so, instead of showing an empty one.
    EXPECT_NE(store_page(none).find("ただいまおすすめできるアプリはありません。"), std::string::npos);
}

TEST(Pages, TheVideoPageCountsDownBeforeItsDoneLink) {
    const std::string page = video_page("ab12cd3", 15);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"15; url=#done\">"), std::string::npos);
    const size_t done = page.find("id=\"done\"");
    // Asserted first: npos is the largest value, so a missing anchor would let the comparison
    // below pass. A missing countdown text is npos too and fails it.
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(page.find("秒で受け取れます"), done);
    EXPECT_GT(page.find("href=\"video_done.php?session=ab12cd3\""), done);
}
