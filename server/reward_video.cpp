/*
 * Runs the rewarded video from its start to its one confirmation and writes the pages around it.
 * start() records the session and confirm() claims it in storage, so the state lives there and not
 * in this object. A claimed session yields a return URL with a new solt and a hash over session
 * and solt. The page functions keep no state: one shows the countdown with the link that confirms,
 * one a refusal, one the way back to the app.
 */
#include "reward_video.hpp"

#include "crypto.hpp"
#include "game_server.hpp"

#include <algorithm>

namespace kumori::server {

bool RewardVideos::valid_session(const std::string& session) {
    // confirm() relies on this narrow alphabet when it puts the id into a URL without escaping it.
    return session.size() == 7 && std::all_of(session.begin(), session.end(),
                                              [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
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
    // Passes the latest and the earliest start that can still be confirmed. With the default
    // settings and now = 10000 these are 9985 and 6400.
    switch (storage_.claim_video(session, now - settings_.seconds, now - settings_.session_ttl)) {
        case VideoClaim::unknown:
            c.outcome = Outcome::unknown;
            return c;
        case VideoClaim::used:
            c.outcome = Outcome::used;
            return c;
        case VideoClaim::too_early:
            c.outcome = Outcome::too_early;
            return c;
        case VideoClaim::claimed:
            // The one case that goes on to build the return URL.
            break;
    }
    c.outcome = Outcome::confirmed;
    c.solt = random_hex(8);
    // The session comes first and the solt after it, with nothing between; whoever checks the hash
    // must join them in the same order.
    c.hash = sha256_hex(session + c.solt);
    const char joiner = settings_.return_url.find('?') == std::string::npos ? '?' : '&';
    c.url = settings_.return_url + joiner + "solt=" + c.solt + "&hash=" + c.hash + "&session=" + session;
    return c;
}

namespace {

// Only the title is escaped here. head_extra and body go in as markup, so callers must escape
// whatever they put into them. The style gives .watch and .done a full window height each, so that
// moving to #done brings the second part into view.
std::string video_html(const std::string& title, const std::string& head_extra, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           html_escape(title) + "</title>\n" + head_extra +
           "<style>html{background:#2b2f3a}body{font-family:'Noto Sans CJK JP',sans-serif;color:#eef0f6;margin:0;"
           "padding:0;text-align:center}h1{font-size:26px;margin:0;padding:28px 12px 12px}"
           "p{margin:10px 16px;line-height:1.5}.watch,.done{height:100vh;overflow:hidden}.done{padding-top:40px}"
           ".screen{margin:16px auto;width:86%;height:270px;border-radius:14px;background:#8fa3c8;"
           "border:3px solid #c9b8d8}.play{font-size:64px;color:#ffffff;padding-top:60px;margin:0}"
           ".count{font-size:40px;font-weight:bold;color:#f6c5d3;margin:0}"
           "a.button{display:inline-block;margin:16px;padding:12px 32px;border-radius:26px;background:#f29cb2;"
           "color:#fff;text-decoration:none;font-weight:bold;font-size:22px}</style>\n</head>\n<body>\n" +
           body + "</body>\n</html>\n";
}

}  // namespace

std::string video_page(const std::string& session, std::int64_t seconds) {
    // The countdown first; when it ends the page moves on to its own "done" part
    // (a refresh to #done: no new load, so the video is not started again), whose
    // link confirms the video. Browsers with scripts also count the seconds down.
    const std::string done = "video_done.php?session=" + session;  // the id is letters and digits only
    const std::string secs = std::to_string(seconds);
    // This refresh moves the page on without scripts; the script below sets the same #done when
    // its own count ends.
    const std::string head = "<meta http-equiv=\"refresh\" content=\"" + secs + "; url=#done\">\n";
    // The link is in the page from the start, hidden only by position. The length of the video is
    // enforced by the times confirm() passes to storage, not by this countdown. With 15 seconds
    // the script counts 14, 13 and so on, and at 0 stops its timer and jumps to the second part.
    const std::string body =
        "<div class=\"watch\">\n<h1>動画を見てチャージ回復</h1>\n<div class=\"screen\"><p class=\"play\">▶</p>"
        "<p class=\"count\" id=\"count\">" +
        secs + "</p></div>\n<p>あと<span id=\"left\">" + secs +
        "</span>秒で受け取れます。</p>\n</div>\n"
        "<div class=\"done\" id=\"done\">\n<h1>視聴ありがとうございました</h1>\n"
        "<p>下のボタンで本が全回復します。</p>\n"
        "<p><a class=\"button\" href=\"" +
        done +
        "\">受け取ってアプリに戻る</a></p>\n</div>\n"
        "<script>var s=" +
        secs +
        ";var t=setInterval(function(){s--;"
        "document.getElementById('count').textContent=s>0?s:'▶';"
        "document.getElementById('left').textContent=s>0?s:0;"
        "if(s<=0){clearInterval(t);location.hash='done';}},1000);</script>\n";
    return video_html("動画", head, body);
}

std::string video_refused_page(RewardVideos::Outcome outcome) {
    // A malformed and an unknown session share the last text, so the page does not tell them
    // apart.
    const char* why = outcome == RewardVideos::Outcome::too_early ? "動画がまだ終わっていません。"
                      : outcome == RewardVideos::Outcome::used ? "この動画の報酬は受け取り済みです。"
                                                               : "動画の視聴が確認できませんでした。";
    return video_html("動画", "", std::string("<h1>動画</h1>\n<p>") + why + "</p>\n");
}

std::string video_return_page(const std::string& url) {
    // The URL joins its parameters with '&', which has to be escaped inside an href.
    const std::string body = "<h1>視聴ありがとうございました</h1>\n<p><a class=\"button\" href=\"" + html_escape(url) +
                             "\">アプリに戻る</a></p>\n";
    return video_html("動画", "", body);
}

}  // namespace kumori::server
