#include "reward_video.hpp"

#include "crypto.hpp"
#include "game_server.hpp"

#include <algorithm>

namespace kumori::server {

bool RewardVideos::valid_session(const std::string& session) {
  return session.size() == 7 && std::all_of(session.begin(), session.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

bool RewardVideos::start(const std::string& session, std::int64_t now) {
  if (!valid_session(session)) return false;
  storage_.start_video(session, now, now - settings_.session_ttl);
  return true;
}

RewardVideos::Confirmation RewardVideos::confirm(const std::string& session, std::int64_t now) {
  Confirmation c;
  if (!valid_session(session)) {
    c.outcome = Outcome::bad_session;
    return c;
  }
  switch (storage_.claim_video(session, now - settings_.seconds, now - settings_.session_ttl)) {
    case VideoClaim::unknown: c.outcome = Outcome::unknown; return c;
    case VideoClaim::used: c.outcome = Outcome::used; return c;
    case VideoClaim::too_early: c.outcome = Outcome::too_early; return c;
    case VideoClaim::claimed: break;
  }
  c.outcome = Outcome::confirmed;
  c.solt = random_hex(8);
  c.hash = sha256_hex(session + c.solt);
  const char joiner = settings_.return_url.find('?') == std::string::npos ? '?' : '&';
  c.url = settings_.return_url + joiner + "solt=" + c.solt + "&hash=" + c.hash + "&session=" + session;
  return c;
}

namespace {

std::string video_html(const std::string& title, const std::string& head_extra, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         html_escape(title) + "</title>\n" + head_extra +
         "<style>body{font-family:sans-serif;background:#2b2f3a;color:#eef0f6;margin:0;padding:24px;"
         "text-align:center}.screen{margin:24px auto;max-width:480px;height:270px;border-radius:12px;"
         "background:linear-gradient(#8fa3c8,#c9b8d8);display:flex;align-items:center;justify-content:center;"
         "font-size:48px}a.button{display:inline-block;margin:16px;padding:12px 28px;border-radius:24px;"
         "background:#8fa3c8;color:#fff;text-decoration:none}</style>\n</head>\n<body>\n" +
         body + "</body>\n</html>\n";
}

}  // namespace

std::string video_page(const std::string& session, std::int64_t seconds) {
  const std::string done = "video_done.php?session=" + session;  // the id is letters and digits only
  const std::string secs = std::to_string(seconds);
  const std::string head = "<meta http-equiv=\"refresh\" content=\"" + secs + "; url=" + done + "\">\n";
  const std::string body =
      "<h1>動画を見てチャージ回復</h1>\n<div class=\"screen\" id=\"screen\">" + secs +
      "</div>\n<p>最後まで見るとアプリに戻ります。</p>\n"
      "<script>var s=" + secs + ";var t=setInterval(function(){s--;"
      "document.getElementById('screen').textContent=s>0?s:'▶';"
      "if(s<=0){clearInterval(t);location.href='" + done + "';}},1000);</script>\n";
  return video_html("動画", head, body);
}

std::string video_refused_page(RewardVideos::Outcome outcome) {
  const char* why = outcome == RewardVideos::Outcome::too_early ? "動画がまだ終わっていません。"
                    : outcome == RewardVideos::Outcome::used    ? "この動画の報酬は受け取り済みです。"
                                                                : "動画の視聴が確認できませんでした。";
  return video_html("動画", "", std::string("<h1>動画</h1>\n<p>") + why + "</p>\n");
}

std::string video_return_page(const std::string& url) {
  const std::string body = "<h1>視聴ありがとうございました</h1>\n<p><a class=\"button\" href=\"" + html_escape(url) +
                           "\">アプリに戻る</a></p>\n";
  return video_html("動画", "", body);
}

}  // namespace kumori::server
