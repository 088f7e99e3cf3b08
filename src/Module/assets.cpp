/*
 * Builds one table of pictures and sounds with their format, use and size, and forms the numbered
 * file names. build() takes those names from the same helpers the callers use, which keeps table
 * and requests in step. The table is made on the first call of all(), and paths() and find() walk
 * it from then on. Helpers that take a number clamp it, so a value out of range gives the nearest
 * name in the family.
 */
#include "Module/assets.hpp"

#include <algorithm>
#include <string>

namespace kumori::assets {

namespace {

constexpr int ScreenW = 640;
// 640 * 19.5 / 9 is 1386.67, cut to whole pixels.
constexpr int TallH = 1386;  // backgrounds also cover 19.5:9 screens
constexpr int FigureW = 440;
constexpr int FigureH = 800;

std::string num(int n) { return std::to_string(n); }

// The match is case-sensitive and anything unknown counts as Png, so a new kind of file needs its
// own line here.
Format formatOf(std::string_view path) {
    if (path.ends_with(".jpg")) return Format::Jpeg;
    if (path.ends_with(".mp3")) return Format::Mp3;
    return Format::Png;
}

std::vector<Asset> build() {
    std::vector<Asset> t;
    // The sizes are stated by hand, not read from the files, so a picture that changes size needs
    // its row changed too. Names come without "Images/", which is added here.
    auto pic = [&t](const std::string& name, int w, int h) {
        t.push_back({std::string(ImagesDir) + name, formatOf(name), Use::Picture, w, h});
    };
    auto snd = [&t](const std::string& name, Use use) {
        t.push_back({std::string(AudioDir) + name, Format::Mp3, use, 0, 0});
    };

    // Backgrounds and full-screen layers.
    pic("bg.jpg", ScreenW, TallH);
    pic("play/bg.jpg", ScreenW, TallH);
    pic("story/bg.jpg", ScreenW, TallH);
    // Starts at 13 because epilogueImage() raises lower looks to 13, which would enter the same
    // path again.
    for (int l = 13; l <= LookCount; ++l) pic(epilogueImage(l), ScreenW, TallH);
    pic("emitter/bg1.png", ScreenW, TallH);
    pic("emitter/bg2.png", ScreenW, TallH);
    pic("play/fever1.png", ScreenW, 1136);
    pic("play/fever2.png", ScreenW, 1136);
    pic("Default@2x.png", 640, 960);
    pic("Default-568h@2x.png", 640, 1136);

    // Play screen, header and footer.
    pic("play/footer.png", ScreenW, 120);
    pic("play/option_btn.png", 360, 130);
    pic("play/comment.png", 112, 64);
    pic("play/share.png", 44, 44);
    pic("play/select1.png", 250, 72);
    pic("play/select2.png", 250, 72);
    pic("director/select1.png", 600, 150);
    pic("director/select2.png", 600, 150);
    pic("director/metor_bg.png", 280, 100);
    for (int n = 1; n <= DislikeCount; ++n) pic(dislikeImage(n), 80, 64);
    pic("director/comment.png", 480, 170);
    // Eleven characters in two folders make 22 entries; the minus sign has a picture of its own,
    // such as "number/-.png".
    for (char c : std::string_view("0123456789-")) {
        pic(digitImage("number", c), 24, 44);
        pic(digitImage("badge", c), 14, 22);
    }
    pic("response/confirm/bg.png", 630, 460);
    pic("response/success/popup.png", 560, 440);
    pic("response/success/success.png", 420, 110);
    pic("response/success/change.png", 580, 480);
    pic("response/success/change_title.png", 500, 80);
    for (int l = 1; l <= LookCount; ++l) pic(levelUpLookImage(l), 170, 172);
    pic("response/failure/bg.png", 600, 580);
    pic("response/failure/failure.png", 360, 100);
    pic("loading/kiriya.png", 400, 400);
    pic("loading/hand.png", 80, 120);
    pic("evolution/title.png", 580, 110);
    for (int l = 1; l <= LookCount; ++l) {
        pic(avatarImage(l), FigureW, FigureH);
        pic(avatarPlainImage(l), FigureW, FigureH);
    }

    // Tutorial.
    for (int p = 1; p <= 4; ++p) pic(tutorialPageImage(p), 580, 760);
    pic("tutorial/next.png", 280, 84);
    for (int n = 1; n <= 3; ++n) pic("tutorial/" + num(n) + ".png", 540, 200);
    pic("tutorial/finger.png", 110, 140);

    // Charge screen.
    for (int n = 1; n <= ChargeObjectCount; ++n) pic(chargeObjectImage(n), 110, 110);
    pic("charge/hand.png", 120, 120);
    pic("charge/limit.png", 200, 160);
    pic("charge/consume.png", 170, 84);
    pic("charge/recover.png", 200, 200);
    pic("share/btn.png", 220, 110);

    // Album, card and quotations.
    pic("album/rate_bg.png", 220, 84);
    pic("album/avatar/popup.png", ScreenW, 1016);
    pic("album/story/popup.png", ScreenW, 1016);
    pic("album/avatar/cell_bg.png", 290, 330);
    pic("album/avatar/cell_title.png", 250, 54);
    for (int l = 1; l <= LookCount; ++l) pic(albumUnlockImage(l), 250, 270);
    for (int l = 1; l <= LookCount; ++l) {
        const std::string lock = std::string(ImagesDir) + albumLockImage(l);
        // Several looks share a lock picture, so a path already entered is skipped to keep each
        // one single. Look 1 adds "lock/1.png", looks 2 and 3 add nothing, look 4 adds
        // "lock/4.png"; the 18 looks end up with 10 pictures. The comparison needs the "Images/"
        // prefix because the table stores full paths.
        if (std::none_of(t.begin(), t.end(), [&](const Asset& a) { return a.path == lock; }))
            pic(albumLockImage(l), 250, 270);
    }
    pic("album/deploy.png", 580, 120);
    pic("album/undeploy.png", 580, 120);
    pic("album/avatar/chara_popup.png", 600, 800);
    pic("quotations/popup.png", 620, 980);

    // Story screens.
    pic("story/next.png", 240, 84);
    pic("story/popup.jpg", 540, 720);

    // Sharing, review, ads and errors.
    pic("share/basic.jpg", 800, 420);
    for (int l = 1; l <= LookCount; ++l) pic(shareBannerImage(l), 800, 420);
    pic("review.jpg", 600, 820);
    pic("ads/ads.png", 200, 220);
    pic("ads/popup.jpg", 620, 680);
    pic("ads/close.png", 80, 80);
    pic("background/networkError.png", 300, 220);
    pic("Btn/retryConnectBtn.png", 497, 96);

    // Sounds.
    for (const char* m : {"home.mp3", "charge.mp3", "quotations.mp3", "tutorial.mp3"}) snd(m, Use::Music);
    for (const char* e : {"push.mp3", "potion.mp3", "thinking.mp3", "success.mp3", "failure.mp3", "evolute.mp3",
                          "evolution.mp3", "capture.mp3"})
        snd(e, Use::Effect);
    for (int n = 1; n <= VoiceCount; ++n) snd(voiceClip(n), Use::Voice);
    return t;
}

}  // namespace

const std::vector<Asset>& all() {
    // Built once and never changed afterwards, so references to the table and pointers from find()
    // stay valid while the program runs.
    static const std::vector<Asset> table = build();
    return table;
}

std::vector<std::string> paths() {
    std::vector<std::string> out;
    out.reserve(all().size());
    for (const Asset& a : all()) out.push_back(a.path);
    return out;
}

// The path must match exactly, folder included: "Images/avatar/7.png" is found, "avatar/7.png" is
// not. Callers that hold a helper's name have to put ImagesDir or AudioDir in front.
const Asset* find(std::string_view path) {
    for (const Asset& a : all())
        if (a.path == path) return &a;
    return nullptr;
}

std::string avatarImage(int look) {
    const int l = std::clamp(look, 1, LookCount);
    // Only this family pads to two digits: look 7 gives "negative_07.png" and look 12 gives
    // "negative_12.png".
    return std::string("avatar/negative_") + (l < 10 ? "0" : "") + num(l) + ".png";
}

std::string avatarPlainImage(int look) { return "avatar/" + num(std::clamp(look, 1, LookCount)) + ".png"; }

std::string levelUpLookImage(int look) {
    return "response/success/look/" + num(std::clamp(look, 1, LookCount)) + ".png";
}

std::string albumUnlockImage(int look) { return "album/avatar/unlock/" + num(std::clamp(look, 1, LookCount)) + ".png"; }

std::string albumLockImage(int look) {
    const int l = std::clamp(look, 1, LookCount);
    // Each group is named after its first look: look 6 gives 4, look 11 gives 9, and from 13 on
    // each look has its own number. A change to the groups needs matching picture files; build()
    // follows by itself.
    const int pic = l <= 3 ? 1 : l <= 7 ? 4 : l == 8 ? 8 : l <= 12 ? 9 : l;
    return "album/avatar/lock/" + num(pic) + ".png";
}

std::string shareBannerImage(int look) { return "share/banner/" + num(std::clamp(look, 1, LookCount)) + ".jpg"; }

std::string epilogueImage(int finalLook) {
    // Look 5 gives "13.jpg" and look 20 gives "18.jpg".
    return "story/epilogue/" + num(std::clamp(finalLook, 13, LookCount)) + ".jpg";
}

std::string dislikeImage(int experience) {
    return "director/dislike/" + num(std::clamp(experience, 1, DislikeCount)) + ".png";
}

std::string chargeObjectImage(int n) { return "charge/obje/" + num(std::clamp(n, 1, ChargeObjectCount)) + ".png"; }

// The limit 4 is also written out in the tutorial loop of build(), so the two must change
// together.
std::string tutorialPageImage(int page) { return "tutorial/bg" + num(std::clamp(page, 1, 4)) + ".png"; }

// c is not checked: the table holds only the digits and the minus sign, in "number" and "badge".
// It is appended as a character, so '7' gives "number/7.png".
std::string digitImage(std::string_view folder, char c) { return std::string(folder) + "/" + c + ".png"; }

// The folder "Audio/" is not part of the result; snd() adds it for the table.
std::string voiceClip(int n) { return "Kiriya/" + num(std::clamp(n, 1, VoiceCount)) + ".mp3"; }

}  // namespace kumori::assets
