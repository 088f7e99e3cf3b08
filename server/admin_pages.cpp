/*
 * Builds the console's HTML as strings: a shared head with inline style and script, a layout with
 * header and menu, the login page and the dashboard. A route handler makes its body, admin_layout
 * wraps it for the session, and admin_page turns the result into a response with its headers. In
 * the browser, the head's script provides api, say and logout, which the page scripts and buttons
 * call. Text from data is escaped where it enters the HTML, because body_html is inserted as it
 * is.
 */
#include "admin_pages.hpp"

#include "game_server.hpp"

#include <ctime>

namespace kumori::server {

namespace {

// A .msg box stays hidden until it also has the class ok or err, which the script's say function
// sets.
constexpr const char* kStyle = R"css(
*{box-sizing:border-box}
body{margin:0;font-family:"Noto Sans CJK JP","Hiragino Sans",sans-serif;font-size:15px;color:#222;background:#f4f5f7}
header{background:#2d3142;color:#fff;padding:8px 12px;display:flex;flex-wrap:wrap;gap:6px 14px;align-items:center}
header a,header button{color:#fff;text-decoration:none;background:none;border:0;font:inherit;cursor:pointer;padding:4px 0}
header .who{margin-left:auto;opacity:.8}
main{max-width:1100px;margin:0 auto;padding:12px}
h1{font-size:20px;margin:8px 0 12px}
h2{font-size:17px;margin:18px 0 8px}
section{background:#fff;border-radius:8px;padding:12px;margin-bottom:12px;box-shadow:0 1px 2px #0002}
table{border-collapse:collapse;width:100%;font-size:14px}
th,td{border-bottom:1px solid #e3e3e3;padding:6px 4px;text-align:left;vertical-align:top;overflow-wrap:anywhere}
th{background:#fafafa}
.scroll{overflow-x:auto}
input,select,textarea,button{font:inherit;padding:6px 8px;border:1px solid #bbb;border-radius:6px;max-width:100%}
textarea{width:100%;min-height:220px;font-family:monospace;font-size:13px}
button{background:#4f5d95;color:#fff;border-color:#4f5d95;cursor:pointer}
button.danger{background:#b23b3b;border-color:#b23b3b}
form.row,.row{display:flex;flex-wrap:wrap;gap:8px;align-items:center;margin:6px 0}
.msg{margin:8px 0;padding:8px;border-radius:6px;display:none;white-space:pre-wrap}
.msg.ok{display:block;background:#e5f4e8;color:#1d5f2c}
.msg.err{display:block;background:#fbe6e6;color:#8b1d1d}
pre{white-space:pre-wrap;word-break:break-all;font-size:12px;margin:0}
.del{background:#fde2e2}.add{background:#dff5e1}
.muted{color:#777}
@media (max-width:600px){body{font-size:14px}main{padding:8px}th,td{padding:5px 3px}}
)css";

// Calls the API with the page's CSRF token; shows what went wrong in a message box.
constexpr const char* kScript = R"js(
const csrf = (document.querySelector('meta[name=csrf]') || {}).content || '';
async function api(method, path, body) {
  const init = {method, headers: {'X-CSRF-Token': csrf}, credentials: 'same-origin'};
  if (body !== undefined) { init.headers['Content-Type'] = 'application/json'; init.body = JSON.stringify(body); }
  const res = await fetch('/admin/api/' + path, init);
  let j = null;
  try { j = await res.json(); } catch (e) { j = {error: res.status + ' ' + res.statusText}; }
  if (!res.ok) { const e = new Error(j.error || String(res.status)); e.answer = j; throw e; }
  return j;
}
function say(id, text, ok) {
  const el = document.getElementById(id);
  if (!el) return;
  el.textContent = text;
  el.className = 'msg ' + (ok ? 'ok' : 'err');
}
async function logout() {
  try { await api('POST', 'logout'); } catch (e) {}
  location.href = '/admin/login';
}
)js";

// The csrf meta tag must come before the script: the script reads it as soon as it runs, while the
// rest of the page is not parsed yet. Title and token are escaped; the style and script are
// constants and go in raw.
std::string head(const std::string& title, const std::string& csrf) {
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"csrf\" content=\"" +
           html_escape(csrf) + "\">\n<title>" + html_escape(title) + " — Kumori 管理</title>\n<style>" + kStyle +
           "</style>\n<script>" + kScript + "</script>\n</head>\n";
}

}  // namespace

// Pages carry the session's CSRF token and player data, so no cache may store them, and no other
// page may show them in a frame.
HttpResponse admin_page(int status, std::string html) {
    HttpResponse res;
    res.status = status;
    res.content_type = "text/html; charset=utf-8";
    res.body = std::move(html);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Frame-Options", "DENY");
    // 'unsafe-inline' is needed because the style, the scripts and the onclick handlers are all
    // written into the page. The script's fetch calls fall under default-src, so they reach this
    // origin only.
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob: http: https:; style-src 'unsafe-inline'; "
                   "script-src 'unsafe-inline' 'self'; frame-ancestors 'none'");
    return res;
}

// Negative times give the dash as well. 60 gives "1970-01-01 00:01 UTC". The result holds no HTML
// characters, so callers insert it without escaping.
std::string admin_time(std::int64_t t) {
    if (t <= 0) return "—";
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return std::string(buf) + " UTC";
}

// body_html goes in unescaped, so the caller must have escaped whatever data it holds. The title
// is plain text and is escaped here, both for the head and for the h1.
std::string admin_layout(const AdminSession& session, const std::string& title, const std::string& body_html) {
    std::string menu =
        "<a href=\"/admin/\">ダッシュボード</a><a href=\"/admin/players\">プレイヤー</a>"
        "<a href=\"/admin/content\">コンテンツ</a><a href=\"/admin/stats\">統計</a><a "
        "href=\"/admin/audit\">監査ログ</a>";
    // Leaving out the link only tidies the menu; a route states the permission it needs when it is
    // added.
    if (admin_allows(session.role, AdminPermission::accounts)) menu += "<a href=\"/admin/accounts\">アカウント</a>";
    return head(title, session.csrf) + "<body>\n<header><strong>Kumori 管理</strong>" + menu + "<span class=\"who\">" +
           html_escape(session.name) + "（" + admin_role_name(session.role) +
           "）</span><button id=\"logout\" onclick=\"logout()\">ログアウト</button></header>\n<main>\n<h1>" +
           html_escape(title) + "</h1>\n" + body_html + "</main>\n</body>\n</html>\n";
}

// There is no session yet, so the token is empty and the login call sends an empty X-CSRF-Token
// header. The form's script relies on api and say from the head, and shows a refusal in the msg
// box instead of leaving the page.
std::string admin_login_page() {
    return head("ログイン", "") + R"html(<body>
<main style="max-width:420px">
<h1>Kumori 管理 — ログイン</h1>
<section>
<form id="login" class="row" style="flex-direction:column;align-items:stretch">
<label>名前 <input id="name" name="name" autocomplete="username" required></label>
<label>パスワード <input id="password" name="password" type="password" autocomplete="current-password" required></label>
<button type="submit">ログイン</button>
</form>
<div id="msg" class="msg"></div>
</section>
</main>
<script>
document.getElementById('login').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  try {
    await api('POST', 'login', {name: document.getElementById('name').value,
                                password: document.getElementById('password').value});
    location.href = '/admin/';
  } catch (e) { say('msg', e.message, false); }
});
</script>
</body>
</html>
)html";
}

std::string admin_not_found_page(const AdminSession& session) {
    return admin_layout(session, "見つかりません", "<section>このページはありません。</section>\n");
}

void add_admin_home(AdminServer& admin) {
    // The empty path is the dashboard itself. The handler keeps a reference to admin, which must
    // therefore live as long as its routes are served.
    admin.router().add("GET", "", AdminPermission::read, [&admin](const AdminCall& call) {
        std::string body = "<section><p>ようこそ、" + html_escape(call.session.name) + " さん。</p><ul>";
        body +=
            "<li><a href=\"/admin/players\">プレイヤー</a>：uid か端末 ID "
            "で探す、アイテムの付与・没収、停止、書き出し、削除</li>";
        body +=
            "<li><a "
            "href=\"/admin/content\">コンテンツ</"
            "a>：リモートポップアップ、キャンペーン、広告、シェア文、リマインダー文、プロフィールの既定値</li>";
        body +=
            "<li><a href=\"/admin/stats\">統計</a>：新規、DAU/WAU/MAU、継続率、ストーリーの到達、返答の成功率、シェア、"
            "アイテム、広告表示</li>";
        body += "<li><a href=\"/admin/audit\">監査ログ</a>：誰がいつ何を変えたか</li></ul></section>\n";
        // With only the limit set, the other filters stay at "any", so this shows the ten newest
        // entries of all operators.
        AuditFilter recent;
        recent.limit = 10;
        body +=
            "<section><h2>最近の操作</h2><div class=\"scroll\"><table><tr><th>日時</th><th>担当</th><th>操作</th>"
            "<th>対象</th></tr>";
        // Action and target are escaped like the name, since a target can contain an id taken from
        // a request path.
        for (const AuditEntry& e : admin.data().audit_log(recent)) {
            body += "<tr><td>" + admin_time(e.at) + "</td><td>" + html_escape(e.operator_name) + "</td><td>" +
                    html_escape(e.action) + "</td><td>" + html_escape(e.target) + "</td></tr>";
        }
        body += "</table></div></section>\n";
        return admin_page(200, admin_layout(call.session, "ダッシュボード", body));
    });
}

}  // namespace kumori::server
