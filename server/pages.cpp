// The HTML pages under the base URL.
#include "game_server.hpp"

namespace kumori::server {

namespace {

std::string page(const std::string& title, const std::string& head_extra, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         html_escape(title) + "</title>\n" + head_extra +
         "<style>body{font-family:sans-serif;background:#eef0f6;color:#444;margin:0;padding:24px;text-align:center}"
         "a.button{display:inline-block;margin:16px;padding:12px 28px;border-radius:24px;background:#8fa3c8;"
         "color:#fff;text-decoration:none}img{max-width:100%}li{list-style:none;margin:12px 0}</style>\n"
         "</head>\n<body>\n" +
         body + "</body>\n</html>\n";
}

bool is_web_url(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

}  // namespace

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string percent_encode(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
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
    body += "<ul>\n";
    for (const auto& app : config.other_apps) {
      body += "<li><strong>" + html_escape(app.name) + "</strong><br>" + html_escape(app.description);
      if (is_web_url(app.url)) body += "<br><a class=\"button\" href=\"" + html_escape(app.url) + "\">見てみる</a>";
      body += "</li>\n";
    }
    body += "</ul>\n";
  }
  return page("おすすめアプリ", "", body);
}

std::string ad_page(const std::string& slot) {
  // House ads: one soft banner that leads to the page of other apps.
  const std::string body = "<p class=\"slot\" data-slot=\"" + html_escape(slot) +
                           "\"><a class=\"button\" href=\"store.php\">おすすめアプリはこちら</a></p>\n";
  return page("おすすめ", "", body);
}

std::string line_page(const std::string& message) {
  const std::string target = "line://msg/text/" + percent_encode(message);
  const std::string head = "<meta http-equiv=\"refresh\" content=\"0; url=" + html_escape(target) + "\">\n";
  const std::string body = "<h1>LINEで送る</h1>\n<p>" + html_escape(message) +
                           "</p>\n<p><a class=\"button\" href=\"" + html_escape(target) +
                           "\">LINEを開く</a></p>\n";
  return page("LINEで送る", head, body);
}

}  // namespace kumori::server
