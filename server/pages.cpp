// The HTML pages under the base URL.
#include "game_server.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace kumori::server {

namespace {

// The pages' shared look: the game's soft pastels, Noto Sans CJK JP.
constexpr const char* kStyle =
    "html{background:#f7f3f8}"
    "body{font-family:'Noto Sans CJK JP',sans-serif;color:#4a4452;margin:0;padding:0;text-align:center}"
    "h1{font-size:26px;color:#c0607e;margin:18px 0 10px}"
    "p{margin:8px 12px;line-height:1.5}"
    "a{color:#c0607e}"
    "a.button{display:inline-block;margin:10px;padding:8px 26px;border-radius:22px;background:#f29cb2;"
    "color:#fff;text-decoration:none;font-weight:bold}"
    "img{max-width:100%}"
    ".name{font-weight:bold;color:#4a4452}"
    ".copy{color:#7a7284}";

// Only the title is escaped here, so callers pass it raw. The other three go in as they are, and
// callers must escape any outside text in them first. The page's own style comes after the shared
// one, so at equal specificity its rules win.
std::string page(const std::string& title, const std::string& head_extra, const std::string& body,
                 const std::string& style = "") {
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           html_escape(title) + "</title>\n" + head_extra + "<style>" + kStyle + style + "</style>\n" +
           "</head>\n<body>\n" + body + "</body>\n</html>\n";
}

bool is_web_url(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes, a started one included: 4 bytes give (4 + 2)
    // / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        // Missing bytes of the last group count as zero. The cast keeps bytes from 0x80 up from
        // being sign-extended over the bits already in v.
        for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        // n bytes fill n + 1 digits and '=' takes the rest. For the single byte "M" (0x4D) v is
        // 0x4D0000, whose first two digits are 19 and 16, giving "TQ==".
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A picture file written into the page (data: address), so the pages need no
// route of their own for it; "" when the file cannot be read.
std::string picture_data(const std::string& path) {
    // The file is read whole on each call and nothing is cached, so a changed picture shows on the
    // next page made, and a page with many pictures reads as many files.
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return "";
    // The size check comes first because compare throws when its start lies past the end. Whatever
    // lacks the PNG letters is labelled as JPEG without a further look.
    const bool png = bytes.size() > 4 && bytes.compare(1, 3, "PNG") == 0;
    return std::string("data:image/") + (png ? "png" : "jpeg") + ";base64," + base64(bytes);
}

// Takes alt raw and escapes it here; passing an already escaped name would show "&amp;" as text.
// src needs no escaping, since base64 has no quotes or angle brackets. Without a picture the
// result is empty and the markup around it stays.
std::string picture(const std::string& path, const std::string& alt, int width, int height) {
    const std::string src = picture_data(path);
    if (src.empty()) return "";
    return "<img src=\"" + src + "\" alt=\"" + html_escape(alt) + "\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\">";
}

// Which of the other apps a slot shows: always the same one for the same slot.
const OtherApp* app_for(const Config& config, const std::string& slot) {
    // Must come before the remainder below, which would divide by zero. The pointer returned leads
    // into config and holds only while its list of apps is unchanged.
    if (config.other_apps.empty()) return nullptr;
    size_t h = 0;
    // Unsigned arithmetic, so long slot names wrap round without harm. With 3 apps the slot "a"
    // gives 97 % 3 = 1, the second app. Adding or removing an app can move slots to another one.
    for (unsigned char c : slot) h = h * 31 + c;
    return &config.other_apps[h % config.other_apps.size()];
}

}  // namespace

// Both kinds of quotes are replaced, so the result fits in text and in quoted attributes. Bytes of
// multi-byte UTF-8 characters pass unchanged. Escape a text once only: a second pass turns "&lt;"
// into "&amp;lt;".
std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string percent_encode(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, not characters: "あ" is E3 81 82 in UTF-8 and becomes %E3%81%82, and a space
    // becomes %20. With a signed char, c >> 4 could be a negative index into digits.
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::string review_page(const Config& config) {
    std::string body =
        "<h1>くもりのカノジョ</h1>\n<p>遊んでくれてありがとう！<br>よろしければレビューで応援してください。</p>\n"
        "<p><img src=\"assets/review.jpg\" alt=\"レビューのお願い\"></p>\n";
    if (is_web_url(config.store_review_url)) {
        body += "<p><a class=\"button\" href=\"" + html_escape(config.store_review_url) + "\">レビューを書く</a></p>\n";
    } else {
        body += "<p>ストアのページは準備中です。</p>\n";
    }
    return page("レビューのお願い", "", body);
}

std::string store_page(const Config& config) {
    std::string body = "<h1>おすすめアプリ</h1>\n";
    if (config.other_apps.empty()) {
        body += "<p>ただいまおすすめできるアプリはありません。</p>\n";
    } else {
        body += "<div class=\"list\">\n";
        for (const auto& app : config.other_apps) {
            body += "<div class=\"app\"><div class=\"icon\">" + picture(app.icon, app.name, 96, 96) +
                    "</div><div class=\"about\"><p class=\"name\">" + html_escape(app.name) + "</p><p class=\"copy\">" +
                    html_escape(app.description) + "</p>";
            // An app without a web address keeps its place in the list, with a notice in place of
            // the button.
            if (is_web_url(app.url))
                body += "<a class=\"button\" href=\"" + html_escape(app.url) + "\">見てみる</a>";
            else
                body += "<p class=\"soon\">近日公開</p>";
            body += "</div></div>\n";
        }
        body += "</div>\n";
    }
    // The icon box is 96px wide with a 12px margin, hence the 108px left margin that keeps the
    // text beside it even where it runs longer than the icon.
    return page("おすすめアプリ", "", body,
                ".list{margin:0 12px 16px}"
                ".app{background:#fff;border:2px solid #f3c3d0;border-radius:18px;margin:12px 0;padding:12px;"
                "text-align:left;overflow:hidden}"
                ".icon{float:left;width:96px;height:96px;margin-right:12px}"
                ".about{margin-left:108px}.about p{margin:2px 0}.name{font-size:20px}.copy{font-size:15px}"
                ".soon{font-size:13px;color:#b0a8ba}");
}

// The slot picks both the app and the layout: a card for the interstitial, a small tile for the
// native and icon slots, and a banner for any other name, even an unknown or empty one. It is
// compared raw and escaped only for the data-slot attribute.
std::string ad_page(const Config& config, const std::string& slot) {
    // House ads: one of our other apps, leading to the page of other apps.
    const OtherApp* app = app_for(config, slot);
    const std::string data = " data-slot=\"" + html_escape(slot) + "\"";
    if (!app) {
        return page(
            "おすすめ", "",
            "<p class=\"slot\"" + data + "><a class=\"button\" href=\"store.php\">おすすめアプリはこちら</a></p>\n");
    }
    // Escaped copies for the markup below; page() and picture() escape for themselves and so get
    // app->name.
    const std::string name = html_escape(app->name), copy = html_escape(app->description);
    if (slot == "interstitial") {
        // The transparent html background replaces the pastel one of the shared style.
        return page(app->name, "",
                    "<div class=\"card\"" + data + "><a href=\"store.php\">" + picture(app->icon, app->name, 128, 128) +
                        "</a><p class=\"name\">" + name + "</p><p class=\"copy\">" + copy +
                        "</p><a class=\"button\" href=\"store.php\">くわしく見る</a></div>\n",
                    "html{background:transparent}.card{padding:24px 20px}.name{font-size:30px;margin-top:6px}"
                    ".copy{font-size:20px}a.button{font-size:22px;padding:10px 40px}");
    }
    // Any slot that begins with "icon_" counts, so "icon_1" gets a tile while "icon" falls through
    // to the banner.
    if (slot == "native_ads" || slot.rfind("icon_", 0) == 0 || slot == "tavik_ads_right") {
        return page(app->name, "",
                    "<div class=\"tile\"" + data + "><a href=\"store.php\">" + picture(app->icon, app->name, 72, 72) +
                        "</a><p class=\"name\"><a href=\"store.php\">" + name + "</a></p></div>\n",
                    "html{background:transparent}.tile{padding:4px 2px}.name{font-size:13px;margin:0 2px;"
                    "line-height:1.3}.name a{color:#4a4452;text-decoration:none}");
    }
    // Banners: the app's icon, its name and one line of copy, and a button.
    return page(app->name, "",
                "<div class=\"banner\"" + data +
                    "><a class=\"button\" href=\"store.php\">あそぶ</a>"
                    "<div class=\"icon\"><a href=\"store.php\">" +
                    picture(app->icon, app->name, 80, 80) + "</a></div><p class=\"name\"><a href=\"store.php\">" +
                    name + "</a></p><p class=\"copy\">" + copy + "</p></div>\n",
                "html{background:transparent}"
                ".banner{height:96px;text-align:left;background:#fdf2f6;border-top:2px solid #f3c3d0;"
                "border-bottom:2px solid #f3c3d0;overflow:hidden}"
                ".icon{float:left;width:80px;height:80px;margin:8px 12px 0 12px}"
                ".name{font-size:22px;margin:14px 0 0;line-height:1.3}.name a{color:#4a4452;text-decoration:none}"
                ".copy{font-size:14px;margin:2px 0;line-height:1.4}"
                "a.button{float:right;margin:28px 16px 0 8px;padding:6px 22px;font-size:18px}");
}

std::string line_page(const std::string& message) {
    // Encoding the message keeps characters such as '&', '#' or a line break from being read as
    // part of the address. The paragraph below shows the message itself, escaped for HTML instead.
    const std::string target = "line://msg/text/" + percent_encode(message);
    // A delay of 0 opens the address as soon as the page loads; the button leads to the same
    // address for browsers that do not follow it.
    const std::string head = "<meta http-equiv=\"refresh\" content=\"0; url=" + html_escape(target) + "\">\n";
    const std::string body = "<h1>LINEで送る</h1>\n<p>" + html_escape(message) +
                             "</p>\n<p><a class=\"button\" href=\"" + html_escape(target) + "\">LINEを開く</a></p>\n";
    return page("LINEで送る", head, body);
}

std::string text_page(const TextPage& text) {
    std::string body = "<h1>" + html_escape(text.title) + "</h1>\n";
    // Paragraphs are plain text: markup in them is shown literally, and a line break inside one
    // collapses to a space, so separate lines need separate entries.
    for (const std::string& p : text.paragraphs) body += "<p style=\"text-align:left\">" + html_escape(p) + "</p>\n";
    return page(text.title, "", body);
}

}  // namespace kumori::server
