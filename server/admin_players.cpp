// The console's player tools: search by uid or device id, the player's page, grants and revokes with a reason,
// bans, the export of everything held about a player, and deletion.
#include "admin_pages.hpp"
#include "game_server.hpp"

#include <algorithm>

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr std::size_t kReasonMax = 500;
// The limit for one call in either direction, not for a balance: repeated grants can add up to
// more.
constexpr std::int64_t kGrantMax = 100000;

// Empty text counts as 0 like NULL, because std::stoll would throw on it.
std::int64_t number(const std::optional<std::string>& t) { return t && !t->empty() ? std::stoll(*t) : 0; }
json text_or_null(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

// A whole number of the query within [lo, hi]; fallback when absent or not a number.
std::int64_t query_number(const HttpRequest& req, const char* name, std::int64_t fallback, std::int64_t lo,
                          std::int64_t hi) {
    // 18 digits always fit in 64 bits, so std::stoll cannot overflow here. A sign is not a digit,
    // so "-5" gives the fallback and is not clamped. For the API's ledger_limit (fallback 50,
    // range 1 to 500), "900" gives 500, "0" gives 1 and "abc" gives 50.
    const std::string t = req.param(name);
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return fallback;
    return std::clamp<std::int64_t>(std::stoll(t), lo, hi);
}

// The column order is a contract with player_json, which reads by position: 6 is the last device
// call, 7 the last ledger row, and 8, 13 and 14 belong to the ban. Add new columns at the end. The
// subqueries keep it to one row per user, with NULL where a player has no devices, ledger or ban;
// a plain join would repeat or drop players. It is a macro so that the literals below can be
// joined at compile time.
#define KUMORI_PLAYER_COLUMNS                                                                              \
    "SELECT u.uid, u.item, u.platform, u.app_ver, u.device_id, u.created_at,"                              \
    " (SELECT MAX(d.seen_at) FROM player_devices d WHERE d.uid = u.uid),"                                  \
    " (SELECT MAX(l.created_at) FROM ledger l WHERE l.uid = u.uid),"                                       \
    " (SELECT b.reason FROM player_bans b WHERE b.uid = u.uid), u.consume_count, u.model, u.platform_ver," \
    " u.profile, (SELECT b.operator FROM player_bans b WHERE b.uid = u.uid),"                              \
    " (SELECT b.created_at FROM player_bans b WHERE b.uid = u.uid) FROM users u"

constexpr const char* kPlayerByUid = KUMORI_PLAYER_COLUMNS " WHERE u.uid = $1";
// Finds players registered on the device as well as those seen on it later. Both tests sit in one
// WHERE over users, so a player who matches both ways is listed once.
constexpr const char* kPlayersByDevice = KUMORI_PLAYER_COLUMNS
    " WHERE u.device_id = $1 OR u.uid IN (SELECT d.uid FROM player_devices d WHERE d.device_id = $1)"
    " ORDER BY u.created_at DESC LIMIT 100";
#undef KUMORI_PLAYER_COLUMNS

json player_json(const SqlRow& r) {
    // A missing device or ledger time reads as 0 and so never wins the maximum: created 100, no
    // device and a ledger row at 300 give a last_seen of 300.
    const std::int64_t created = number(r[5]);
    // Last seen: the latest sign of the player, a call from one of their devices or a change of their items.
    const std::int64_t last_seen = std::max({created, number(r[6]), number(r[7])});
    // Exceptions are switched off for the parse, so a stored profile that is not JSON shows as an
    // empty object and does not break the whole answer.
    json profile = json::parse(r[12].value_or("{}"), nullptr, false);
    if (profile.is_discarded()) profile = json::object();
    json ban = nullptr;
    // A reason that is not NULL is what marks a player as banned. Without one, "ban" stays null,
    // and the pages and the ban routes test exactly that.
    if (r[8]) ban = {{"reason", *r[8]}, {"operator", r[13].value_or("")}, {"at", number(r[14])}};
    return {{"uid", r[0].value_or("")},
            {"item", number(r[1])},
            {"consume_count", number(r[9])},
            {"platform", text_or_null(r[2])},
            {"app_ver", text_or_null(r[3])},
            {"model", text_or_null(r[10])},
            {"platform_ver", text_or_null(r[11])},
            {"device_id", text_or_null(r[4])},
            {"created_at", created},
            {"last_seen", last_seen},
            {"profile", std::move(profile)},
            {"ban", std::move(ban)}};
}

std::optional<json> find_player(Storage& s, const std::string& uid) {
    const auto rows = s.query(kPlayerByUid, {uid});
    if (rows.empty()) return std::nullopt;
    return player_json(rows[0]);
}

// Reads by position, so kLedgerPage and kLedgerAll must keep the same column list in the same
// order.
json ledger_json(const SqlRow& r) {
    return {{"id", number(r[0])},          {"kind", r[1].value_or("")},
            {"ref", text_or_null(r[2])},   {"product_id", text_or_null(r[3])},
            {"delta", number(r[4])},       {"balance", number(r[5])},
            {"at", number(r[6])},          {"operator", text_or_null(r[7])},
            {"reason", text_or_null(r[8])}};
}

// $2 is an exclusive cursor and 0 means the newest page. With 20 rows a page and ids up to 90
// without gaps, the first page is 90 to 71, and passing 71 gives 70 to 51. Rows added meanwhile
// get higher ids, so they do not shift the older pages as an offset would.
constexpr const char* kLedgerPage =
    "SELECT id, kind, ref, product_id, delta, balance, created_at, operator, reason FROM ledger WHERE uid = $1"
    " AND (CAST($2 AS BIGINT) = 0 OR id < CAST($2 AS BIGINT)) ORDER BY id DESC LIMIT CAST($3 AS BIGINT)";
// For the export: oldest first and without a limit, so the balances can be followed from the
// start.
constexpr const char* kLedgerAll =
    "SELECT id, kind, ref, product_id, delta, balance, created_at, operator, reason FROM ledger WHERE uid = $1"
    " ORDER BY id";
constexpr const char* kDevices =
    "SELECT device_id, platform, model, platform_ver, app_ver, first_seen, seen_at FROM player_devices"
    " WHERE uid = $1 ORDER BY seen_at DESC";
constexpr const char* kMarks = "SELECT campaign, created_at FROM campaign_marks WHERE uid = $1 ORDER BY created_at";
constexpr const char* kSave = "SELECT version, updated_at, data FROM cloud_saves WHERE uid = $1";
constexpr const char* kTransfers = "SELECT created_at, expires_at, failures FROM transfers WHERE uid = $1";
// The limit keeps the earliest events by id, so an export of a player with more than 100000 lacks
// the latest ones.
constexpr const char* kEvents =
    "SELECT day, time, name, params, received_at FROM events WHERE uid = $1 ORDER BY id LIMIT 100000";
constexpr const char* kEventCount = "SELECT COUNT(*) FROM events WHERE uid = $1";

json devices_json(Storage& s, const std::string& uid) {
    json out = json::array();
    for (const SqlRow& r : s.query(kDevices, {uid})) {
        out.push_back({{"device_id", r[0].value_or("")},
                       {"platform", text_or_null(r[1])},
                       {"model", text_or_null(r[2])},
                       {"platform_ver", text_or_null(r[3])},
                       {"app_ver", text_or_null(r[4])},
                       {"first_seen", number(r[5])},
                       {"last_seen", number(r[6])}});
    }
    return out;
}

json marks_json(Storage& s, const std::string& uid) {
    json out = json::array();
    for (const SqlRow& r : s.query(kMarks, {uid}))
        out.push_back({{"campaign", r[0].value_or("")}, {"at", number(r[1])}});
    return out;
}

// Null means that the player has no save. The export asks for the data itself; the page and the
// API's player answer get only its size in bytes, so a large save does not swell them.
json save_json(Storage& s, const std::string& uid, bool with_data) {
    const auto rows = s.query(kSave, {uid});
    if (rows.empty()) return nullptr;
    json save = {{"version", number(rows[0][0])}, {"updated_at", number(rows[0][1])}};
    if (with_data) {
        // A save that is not JSON is exported as the raw string, so nothing held about the player
        // is left out for being unreadable.
        json data = json::parse(rows[0][2].value_or("null"), nullptr, false);
        save["data"] = data.is_discarded() ? json(rows[0][2].value_or("")) : data;
    } else {
        save["bytes"] = rows[0][2].value_or("").size();
    }
    return save;
}

// The reason a change must give: 1 to 500 characters once trimmed.
std::optional<std::string> reason_of(const json& body) {
    // contains is false for anything but an object, so a body that is an array or a bare number is
    // refused here and not indexed.
    if (!body.contains("reason") || !body["reason"].is_string()) return std::nullopt;
    std::string r = body["reason"].get<std::string>();
    // "  refund \n" has first 2 and last 7, so 6 characters remain: "refund". Text of nothing but
    // whitespace has no first and counts as no reason.
    const auto first = r.find_first_not_of(" \t\r\n"), last = r.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    r = r.substr(first, last - first + 1);
    if (r.size() > kReasonMax) return std::nullopt;
    return r;
}

HttpResponse no_reason() { return admin_error(400, "理由（reason）を 1〜500 文字で書いてください"); }
HttpResponse no_player() { return admin_error(404, "そのプレイヤーはいません"); }

// For a change that must give its reason: the reason and the player the path names, or the refusal.
std::optional<HttpResponse> reasoned(Storage& s, const AdminCall& call, std::string& reason, json& player) {
    // An empty answer means go ahead; a filled one is the response to send back as it is. The body
    // is checked before the database is asked, so a malformed call costs no query.
    HttpResponse refusal;
    const auto body = admin_body(call.req, refusal);
    if (!body) return refusal;
    const auto r = reason_of(*body);
    if (!r) return no_reason();
    auto p = find_player(s, call.args[0]);
    if (!p) return no_player();
    // The outputs are set only after every check has passed. The player is a snapshot from before
    // the change, which the callers use for the audit's old value.
    reason = *r;
    player = std::move(*p);
    return std::nullopt;
}

// Everything held about a player.
json export_of(Storage& s, const std::string& uid) {
    // Needs a uid that exists; the export route looks it up before calling.
    json out = {{"player", *find_player(s, uid)},
                {"devices", devices_json(s, uid)},
                {"campaign_marks", marks_json(s, uid)},
                {"cloud_save", save_json(s, uid, true)}};
    json ledger = json::array();
    for (const SqlRow& r : s.query(kLedgerAll, {uid})) ledger.push_back(ledger_json(r));
    out["ledger"] = std::move(ledger);
    json transfers = json::array();
    for (const SqlRow& r : s.query(kTransfers, {uid})) {
        transfers.push_back({{"created_at", number(r[0])}, {"expires_at", number(r[1])}, {"failures", number(r[2])}});
    }
    out["transfers"] = std::move(transfers);
    json events = json::array();
    for (const SqlRow& r : s.query(kEvents, {uid})) {
        // One event with unreadable params gets an empty object, and the rest of the export goes
        // on.
        json params = json::parse(r[3].value_or("{}"), nullptr, false);
        events.push_back({{"day", number(r[0])},
                          {"time", number(r[1])},
                          {"event", r[2].value_or("")},
                          {"params", params.is_discarded() ? json::object() : params},
                          {"received_at", number(r[4])}});
    }
    out["events"] = std::move(events);
    out["note"] = "the token, its digest and the deal token are kept only as secrets and are not exported";
    return out;
}

// Returns finished HTML, so the result must not be escaped again. Values that are not strings are
// shown as their JSON text.
std::string cell(const json& v) {
    if (v.is_null()) return "<span class=\"muted\">—</span>";
    return html_escape(v.is_string() ? v.get<std::string>() : v.dump());
}

std::string search_page(AdminServer& admin, const AdminCall& call) {
    const std::string uid = call.req.param("uid"), device = call.req.param("device_id");
    std::string body =
        "<section><form class=\"row\" method=\"get\" action=\"/admin/players\">"
        "<input name=\"uid\" placeholder=\"uid\" value=\"" +
        html_escape(uid) + "\"><input name=\"device_id\" placeholder=\"端末 ID\" value=\"" + html_escape(device) +
        "\"><button>探す</button></form></section>\n";
    // Opened without a search, the page is only the form; the "not found" row is kept for searches
    // that really ran.
    if (uid.empty() && device.empty()) return body;
    Storage& s = admin.data().storage();
    // uid wins when both fields are filled in, whereas api/players refuses such a call.
    const auto rows = !uid.empty() ? s.query(kPlayerByUid, {uid}) : s.query(kPlayersByDevice, {device});
    body +=
        "<section class=\"scroll\"><table id=\"found\"><tr><th>uid</th><th>アイテム</th><th>端末</th>"
        "<th>登録</th><th>最終確認</th><th>状態</th></tr>";
    for (const SqlRow& r : rows) {
        const json p = player_json(r);
        const std::string id = p["uid"];
        // The id is encoded twice over for two places: percent-encoded as one path segment of the
        // link, and HTML-escaped as the visible text.
        body += "<tr><td><a href=\"/admin/players/" + percent_encode(id) + "\">" + html_escape(id) + "</a></td><td>" +
                std::to_string(p["item"].get<std::int64_t>()) + "</td><td>" + cell(p["platform"]) + " " +
                cell(p["app_ver"]) + "</td><td>" + admin_time(p["created_at"]) + "</td><td>" +
                admin_time(p["last_seen"]) + "</td><td>" + (p["ban"].is_null() ? "" : "停止中") + "</td></tr>";
    }
    if (rows.empty()) body += "<tr><td colspan=\"6\">見つかりません</td></tr>";
    return body + "</table></section>\n";
}

std::string player_page(AdminServer& admin, const AdminCall& call, const json& p) {
    Storage& s = admin.data().storage();
    const std::string uid = p["uid"];
    // Missing or unreadable text gives 0, which kLedgerPage takes as the newest page.
    const std::int64_t before = query_number(call.req, "ledger_before", 0, 0, INT64_MAX);
    const std::int64_t limit = 20;
    // Decides only what is drawn. The grant, profile, ban, export and delete routes require the
    // same permission themselves.
    const bool may_act = admin_allows(call.session.role, AdminPermission::players);

    std::string body = "<section><div class=\"scroll\"><table id=\"player\">";
    // Label and value go in as HTML, which lets callers pass markup such as <strong>; data must
    // come through html_escape, cell or a number.
    auto row = [&](const char* label, const std::string& value) {
        body += std::string("<tr><th>") + label + "</th><td>" + value + "</td></tr>";
    };
    row("uid", html_escape(uid));
    row("アイテム", "<strong id=\"item\">" + std::to_string(p["item"].get<std::int64_t>()) + "</strong>");
    row("使った回数", std::to_string(p["consume_count"].get<std::int64_t>()));
    row("登録時の端末", cell(p["platform"]) + " " + cell(p["platform_ver"]) + " / " + cell(p["model"]) + " / アプリ " +
                            cell(p["app_ver"]) + " / 端末 ID " + cell(p["device_id"]));
    row("登録", admin_time(p["created_at"]));
    row("最終確認", admin_time(p["last_seen"]));
    row("状態", p["ban"].is_null() ? std::string("有効")
                                   : "<strong>停止中</strong>（" + html_escape(p["ban"]["reason"].get<std::string>()) +
                                         "、" + html_escape(p["ban"]["operator"].get<std::string>()) + "、" +
                                         admin_time(p["ban"]["at"]) + "）");
    const json save = save_json(s, uid, false);
    row("クラウドセーブ", save.is_null() ? std::string("なし")
                                         : "版 " + std::to_string(save["version"].get<std::int64_t>()) + "、" +
                                               admin_time(save["updated_at"]));
    // COUNT(*) without grouping yields one row even when there are no events, so the first row can
    // be read directly.
    row("分析イベント", std::to_string(number(s.query(kEventCount, {uid})[0][0])) + " 件");
    body += "</table></div></section>\n";

    if (may_act) {
        body += R"html(<section><h2>アイテムの付与・没収</h2>
<form id="grant" class="row"><input id="items" type="number" step="1" placeholder="数（マイナスで没収）" required>
<input id="reason" placeholder="理由（必須）" required size="30"><button>実行</button></form>
<div id="grant-msg" class="msg"></div></section>
<section><h2>このプレイヤーのプロフィール設定</h2>
<p class="muted">既定値より優先されます（例: {"rare_item": 2}）。uid, token, item は不可。</p>
<textarea id="profile" spellcheck="false" style="min-height:90px">)html";
        // Escaping keeps a "</textarea>" inside the profile from ending the field. The browser
        // turns the entities back, so the script reads the original JSON from its value.
        body += html_escape(p["profile"].dump(2));
        body += R"html(</textarea>
<form id="profile-form" class="row"><input id="profile-reason" placeholder="理由（必須）" required size="30">
<button>保存</button></form><div id="profile-msg" class="msg"></div></section>
<section><h2>停止・書き出し・削除</h2><div class="row">)html";
        body += p["ban"].is_null() ? "<button class=\"danger\" id=\"ban\" onclick=\"ban(true)\">停止する</button>"
                                   : "<button id=\"ban\" onclick=\"ban(false)\">停止を解く</button>";
        body += "<a href=\"/admin/api/players/" + percent_encode(uid) +
                "/export\" download><button type=\"button\">JSON で書き出す</button></a>"
                "<button class=\"danger\" id=\"delete\" onclick=\"removePlayer()\">削除する</button></div>"
                "<div id=\"act-msg\" class=\"msg\"></div></section>\n";
    }

    body +=
        "<section><h2>台帳</h2><div class=\"scroll\"><table id=\"ledger\"><tr><th>#</th><th>日時</th><th>種類</th>"
        "<th>増減</th><th>残り</th><th>参照</th><th>担当</th><th>理由</th></tr>";
    std::int64_t last_id = 0;
    std::size_t shown = 0;
    for (const SqlRow& r : s.query(kLedgerPage, {uid, before, limit})) {
        const json l = ledger_json(r);
        last_id = l["id"];
        ++shown;
        body += "<tr><td>" + std::to_string(last_id) + "</td><td>" + admin_time(l["at"]) + "</td><td>" +
                cell(l["kind"]) + "</td><td>" + std::to_string(l["delta"].get<std::int64_t>()) + "</td><td>" +
                std::to_string(l["balance"].get<std::int64_t>()) + "</td><td>" + cell(l["ref"]) + "</td><td>" +
                cell(l["operator"]) + "</td><td>" + cell(l["reason"]) + "</td></tr>";
    }
    body += "</table></div>";
    // A full page may have more behind it, so it links on from its lowest id. With ids 45 to 1,
    // the pages are 45 to 26, 25 to 6, and 5 to 1 without a link. If exactly 20 rows remain, the
    // link leads to an empty table.
    if (shown == static_cast<std::size_t>(limit)) {
        body += "<p><a href=\"/admin/players/" + percent_encode(uid) + "?ledger_before=" + std::to_string(last_id) +
                "\">さらに古い行</a></p>";
    }
    body += "</section>\n";

    body +=
        "<section><h2>端末</h2><div class=\"scroll\"><table><tr><th>端末 ID</th><th>OS</th><th>機種</th>"
        "<th>アプリ</th><th>初回</th><th>最終</th></tr>";
    for (const json& d : devices_json(s, uid)) {
        body += "<tr><td>" + cell(d["device_id"]) + "</td><td>" + cell(d["platform"]) + " " + cell(d["platform_ver"]) +
                "</td><td>" + cell(d["model"]) + "</td><td>" + cell(d["app_ver"]) + "</td><td>" +
                admin_time(d["first_seen"]) + "</td><td>" + admin_time(d["last_seen"]) + "</td></tr>";
    }
    body += "</table></div><h2>キャンペーンの表示記録</h2><ul>";
    for (const json& m : marks_json(s, uid)) {
        body += "<li>" + cell(m["campaign"]) + "（" + admin_time(m["at"]) + "）</li>";
    }
    body += "</ul></section>\n";

    // The forms are missing for operators who may not act on players, so the script tests for each
    // before attaching to it; otherwise it would stop at the first. After a grant the page reloads
    // following a short pause, which leaves time to read the message and then shows the new
    // balance and ledger row.
    body += "<script>\nconst uid = " + json(uid).dump() + ";\n" + R"js(
const path = 'players/' + encodeURIComponent(uid);
const grantForm = document.getElementById('grant');
if (grantForm) grantForm.addEventListener('submit', async (ev) => {
  ev.preventDefault();
  try {
    const j = await api('POST', path + '/grant', {items: Number(document.getElementById('items').value),
                                                  reason: document.getElementById('reason').value});
    say('grant-msg', '完了しました。アイテム: ' + j.item, true);
    setTimeout(() => location.reload(), 600);
  } catch (e) { say('grant-msg', e.message, false); }
});
const profileForm = document.getElementById('profile-form');
if (profileForm) profileForm.addEventListener('submit', async (ev) => {
  ev.preventDefault();
  let profile;
  try { profile = JSON.parse(document.getElementById('profile').value); }
  catch (e) { say('profile-msg', 'JSON として読めません: ' + e.message, false); return; }
  try {
    await api('PUT', path + '/profile', {profile, reason: document.getElementById('profile-reason').value});
    say('profile-msg', '保存しました', true);
  } catch (e) { say('profile-msg', e.message, false); }
});
async function ban(on) {
  const reason = prompt(on ? '停止の理由' : '停止を解く理由');
  if (reason === null) return;
  try { await api(on ? 'POST' : 'DELETE', path + '/ban', {reason}); location.reload(); }
  catch (e) { say('act-msg', e.message, false); }
}
async function removePlayer() {
  const reason = prompt('削除の理由（元に戻せません）');
  if (reason === null) return;
  try { await api('DELETE', path, {reason}); location.href = '/admin/players'; }
  catch (e) { say('act-msg', e.message, false); }
}
</script>
)js";
    return body;
}

}  // namespace

void add_admin_players(AdminServer& admin) {
    AdminRouter& r = admin.router();
    // The handlers hold references to admin and its storage, so both must outlive the routes.
    Storage& s = admin.data().storage();

    r.add("GET", "api/players", AdminPermission::read, [&s](const AdminCall& call) {
        const std::string uid = call.req.param("uid"), device = call.req.param("device_id");
        // The two are equal when both are empty or both are given, so this one test demands
        // exactly one.
        if (uid.empty() == device.empty()) return admin_error(400, "uid か device_id のどちらか一つを指定してください");
        json players = json::array();
        for (const SqlRow& row : !uid.empty() ? s.query(kPlayerByUid, {uid}) : s.query(kPlayersByDevice, {device})) {
            players.push_back(player_json(row));
        }
        return admin_json(200, {{"players", std::move(players)}});
    });

    r.add("GET", "api/players/{}", AdminPermission::read, [&s](const AdminCall& call) {
        const std::string& uid = call.args[0];
        auto p = find_player(s, uid);
        if (!p) return no_player();
        const std::int64_t before = query_number(call.req, "ledger_before", 0, 0, INT64_MAX);
        const std::int64_t limit = query_number(call.req, "ledger_limit", 50, 1, 500);
        json ledger = json::array();
        for (const SqlRow& row : s.query(kLedgerPage, {uid, before, limit})) ledger.push_back(ledger_json(row));
        // Null tells the client that there is no further page. The lower limit of 1 matters here:
        // with 0, an empty ledger would count as full and back() would have nothing to return.
        // This must also run before the ledger is moved into the answer.
        json next = ledger.size() == static_cast<std::size_t>(limit) ? ledger.back()["id"] : json(nullptr);
        return admin_json(200, {{"player", std::move(*p)},
                                {"ledger", std::move(ledger)},
                                {"ledger_next", std::move(next)},
                                {"devices", devices_json(s, uid)},
                                {"campaign_marks", marks_json(s, uid)},
                                {"cloud_save", save_json(s, uid, false)}});
    });

    r.add("POST", "api/players/{}/grant", AdminPermission::players, [&admin, &s](const AdminCall& call) {
        HttpResponse refusal;
        const auto body = admin_body(call.req, refusal);
        if (!body) return refusal;
        const std::string& uid = call.args[0];
        // Only JSON integers pass: 2.0 and "2" are both refused.
        if (!body->contains("items") || !(*body)["items"].is_number_integer()) {
            return admin_error(400, "items は 0 以外の整数です（マイナスで没収）");
        }
        const std::int64_t items = (*body)["items"].get<std::int64_t>();
        if (items == 0 || items > kGrantMax || items < -kGrantMax) {
            return admin_error(400, "items は 0 以外、±100000 までの整数です");
        }
        const auto reason = reason_of(*body);
        if (!reason) return no_reason();
        // Answers an unknown player before anything is written. The transaction below checks again
        // in its own WHERE, since the player can change in between.
        if (!find_player(s, uid)) return no_player();
        // The balance and its ledger row change together; a revoke never takes the balance below 0.
        const auto done = s.transact({
            {"UPDATE users SET item = item + CAST($2 AS BIGINT) WHERE uid = $1 AND item + CAST($2 AS BIGINT) >= 0"
             " RETURNING item",
             {uid, items},
             true},
            {"INSERT INTO ledger (uid, kind, ref, product_id, delta, balance, created_at, operator, reason)"
             " SELECT uid, 'console', NULL, '', CAST($2 AS BIGINT), item, CAST($3 AS BIGINT), $4, $5 FROM users"
             " WHERE uid = $1 RETURNING id",
             {uid, items, unix_now(), call.session.name, *reason},
             true},
        });
        // Both statements must yield a row or neither is kept. The update finds none when the
        // player has gone or the balance would drop below 0: 3 items and a revoke of 5 would leave
        // -2. The second lookup tells these two cases apart.
        if (!done) {
            if (!find_player(s, uid)) return no_player();
            return admin_error(409, "アイテムが足りないので没収できません");
        }
        // Indexed by statement, row and column. The insert reads item after the update, so with 3
        // items and a grant of 5 the ledger row has delta 5 and balance 8.
        const std::int64_t after = number((*done)[0][0][0]);
        const std::int64_t ledger_id = number((*done)[1][0][0]);
        // The old balance is worked back from the new one, 8 - 5 = 3, and not taken from the
        // earlier lookup, which another change may have overtaken.
        admin.audit(call.session, items > 0 ? "player.grant" : "player.revoke", "player/" + uid,
                    json{{"item", after - items}},
                    json{{"item", after}, {"delta", items}, {"reason", *reason}, {"ledger_id", ledger_id}});
        return admin_json(200, {{"result", "success"}, {"item", after}, {"ledger_id", ledger_id}});
    });

    // The player's own profile settings, over the defaults (for example {"rare_item": 2}).
    r.add("PUT", "api/players/{}/profile", AdminPermission::players, [&admin, &s](const AdminCall& call) {
        std::string reason;
        json player;
        if (auto refused = reasoned(s, call, reason, player)) return *refused;
        // reasoned hands back only the reason and the player, so the body is parsed again for the
        // profile.
        const json body = json::parse(call.req.body, nullptr, false);
        if (!body.contains("profile") || !body["profile"].is_object()) {
            return admin_error(400, "profile（JSON オブジェクト）を送ってください");
        }
        // These would override values that the server sets itself, so a profile naming one is
        // refused as a whole, not stripped of it.
        for (const char* reserved : {"uid", "token", "item"}) {
            if (body["profile"].contains(reserved)) {
                return admin_error(400, std::string("profile.") + reserved + " はサーバーが決めます");
            }
        }
        const std::string& uid = call.args[0];
        // With the default handler, dump throws on invalid UTF-8; replace puts U+FFFD in its
        // place. The size limit is measured on this compact text, which is what gets stored, so
        // the spacing of the request does not count.
        const std::string text = body["profile"].dump(-1, ' ', false, json::error_handler_t::replace);
        if (text.size() > 16 * 1024) return admin_error(400, "profile が大きすぎます");
        // The stored profile is replaced, not merged: a key left out of the request is gone. No
        // updated row means that the player was deleted since the lookup.
        if (!s.transact({{"UPDATE users SET profile = $2 WHERE uid = $1", {uid, text}, true}})) return no_player();
        admin.audit(call.session, "player.profile", "player/" + uid, json{{"profile", player["profile"]}},
                    json{{"profile", body["profile"]}, {"reason", reason}});
        return admin_json(200, {{"result", "success"}});
    });

    r.add("POST", "api/players/{}/ban", AdminPermission::players, [&admin, &s](const AdminCall& call) {
        std::string reason_text;
        json player;
        if (auto refused = reasoned(s, call, reason_text, player)) return *refused;
        const std::string& uid = call.args[0];
        const std::optional<std::string> reason = reason_text;
        const std::optional<json> p = player;
        if (!(*p)["ban"].is_null()) return admin_error(409, "もう停止されています");
        // The check above answers the usual case; the insert settles the race. If two operators
        // ban at once, both may pass the check, and the one whose insert is refused gets the same
        // 409.
        if (!s.transact({{"INSERT INTO player_bans (uid, reason, operator, created_at) VALUES ($1, $2, $3, $4)",
                          {uid, *reason, call.session.name, unix_now()}}})) {
            return admin_error(409, "もう停止されています");
        }
        admin.audit(call.session, "player.ban", "player/" + uid, json{{"banned", false}},
                    json{{"banned", true}, {"reason", *reason}});
        return admin_json(200, {{"result", "success"}});
    });

    r.add("DELETE", "api/players/{}/ban", AdminPermission::players, [&admin, &s](const AdminCall& call) {
        std::string reason_text;
        json player;
        if (auto refused = reasoned(s, call, reason_text, player)) return *refused;
        const std::string& uid = call.args[0];
        const std::optional<std::string> reason = reason_text;
        const std::optional<json> p = player;
        // The delete runs only if the snapshot shows a ban. Its flag makes deleting no row a
        // failure, so a ban lifted by someone else in the meantime also ends in 409 and leaves no
        // second audit entry.
        if ((*p)["ban"].is_null() || !s.transact({{"DELETE FROM player_bans WHERE uid = $1", {uid}, true}})) {
            return admin_error(409, "停止されていません");
        }
        // The ban row is gone by now, so the audit entry takes over its reason from the snapshot.
        admin.audit(call.session, "player.unban", "player/" + uid,
                    json{{"banned", true}, {"reason", (*p)["ban"]["reason"]}},
                    json{{"banned", false}, {"reason", *reason}});
        return admin_json(200, {{"result", "success"}});
    });

    // Although it only reads, this needs the players permission: viewers and editors can open the
    // player's page but cannot take the full export.
    r.add("GET", "api/players/{}/export", AdminPermission::players, [&admin, &s](const AdminCall& call) {
        const std::string& uid = call.args[0];
        if (!find_player(s, uid)) return no_player();
        json out = export_of(s, uid);
        // Written once the export has been built, so a failed one leaves no entry. Nothing
        // changes, hence no old or new value.
        admin.audit(call.session, "player.export", "player/" + uid, std::nullopt, std::nullopt);
        HttpResponse res = admin_json(200, out);
        res.set_header("Content-Disposition", "attachment; filename=\"player-" + uid + ".json\"");
        return res;
    });

    r.add("DELETE", "api/players/{}", AdminPermission::players, [&admin, &s](const AdminCall& call) {
        std::string reason_text;
        json player;
        if (auto refused = reasoned(s, call, reason_text, player)) return *refused;
        const std::string& uid = call.args[0];
        const std::optional<std::string> reason = reason_text;
        const std::optional<json> p = player;
        // The balance for the audit comes from the snapshot, since it can no longer be read after
        // this call. If the player is already gone, the answer is 404 and nothing is logged.
        if (!s.delete_player(uid)) return no_player();
        // The entry keeps what the books need, not who the player was.
        admin.audit(call.session, "player.delete", "player/" + uid, json{{"item", (*p)["item"]}},
                    json{{"deleted", true}, {"reason", *reason}});
        return admin_json(200, {{"result", "success"}});
    });

    r.add("GET", "players", AdminPermission::read, [&admin](const AdminCall& call) {
        return admin_page(200, admin_layout(call.session, "プレイヤー", search_page(admin, call)));
    });

    // The page is open to every role that can read; player_page leaves out the action forms for
    // those who may not use them. An unknown uid still gets the full layout with its menu, under
    // status 404.
    r.add("GET", "players/{}", AdminPermission::read, [&admin, &s](const AdminCall& call) {
        const auto p = find_player(s, call.args[0]);
        if (!p)
            return admin_page(
                404, admin_layout(call.session, "プレイヤー", "<section>そのプレイヤーはいません。</section>"));
        return admin_page(200, admin_layout(call.session, "プレイヤー " + call.args[0], player_page(admin, call, *p)));
    });
}

}  // namespace kumori::server
