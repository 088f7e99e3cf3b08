// The audit log and the accounts, in the console.
#include "admin_pages.hpp"
#include "crypto.hpp"
#include "game_server.hpp"

namespace kumori::server {

using nlohmann::json;

namespace {

// Shared by the JSON route and the page, so both read the same query parameters in the same way.
AuditFilter filter_of(const HttpRequest& req) {
    AuditFilter f;
    f.operator_name = req.param("operator");
    f.action = req.param("action");
    f.target = req.param("target");
    const std::string before = req.param("before"), limit = req.param("limit");
    // Takes plain digits only: "12" gives 12, while "", "-5" and "12a" give the fallback. Eighteen
    // digits always fit in 64 bits, so stoll can't throw here; a longer number also falls back.
    auto whole = [](const std::string& t, std::int64_t fallback) {
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return fallback;
        return static_cast<std::int64_t>(std::stoll(t));
    };
    f.before_id = whole(before, 0);
    f.limit = whole(limit, 50);
    return f;
}

// Stored values are text that may or may not be JSON. {"role":"viewer"} comes out as an object, a
// bare word that doesn't parse comes out as a JSON string, and a missing value as null. Parsing
// runs with exceptions off, so odd text can't fail the whole listing.
json value_of(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    json j = json::parse(*text, nullptr, false);
    return j.is_discarded() ? json(*text) : j;
}

json entry_json(const AuditEntry& e) {
    return {{"id", e.id},
            {"at", e.at},
            {"operator", e.operator_name},
            {"action", e.action},
            {"target", e.target},
            {"old", value_of(e.old_value)},
            {"new", value_of(e.new_value)}};
}

// Cuts before escaping, so the cut can't fall inside an entity such as &lt; and the 600 bytes are
// counted on the stored text.
std::string short_value(const std::optional<std::string>& v) {
    if (!v) return "<span class=\"muted\">—</span>";
    std::string text = *v;
    if (text.size() > 600) text = text.substr(0, 600) + "…";
    return "<pre>" + html_escape(text) + "</pre>";
}

}  // namespace

// The handlers hold admin by reference, so it must outlive the routes. Each route is registered
// with the permission it needs: read for the log, accounts for everything that lists or changes
// accounts.
void add_admin_audit(AdminServer& admin) {
    AdminRouter& r = admin.router();
    r.add("GET", "api/audit", AdminPermission::read, [&admin](const AdminCall& call) {
        const AuditFilter f = filter_of(call.req);
        json entries = json::array();
        for (const AuditEntry& e : admin.data().audit_log(f)) entries.push_back(entry_json(e));
        return admin_json(200, {{"entries", std::move(entries)}});
    });

    // The filter travels in the URL, so a filtered view can be reloaded or linked. The form sends
    // neither before nor limit, so a new search starts again with 0 and 50.
    r.add("GET", "audit", AdminPermission::read, [&admin](const AdminCall& call) {
        const AuditFilter f = filter_of(call.req);
        std::string body =
            "<section><form class=\"row\" method=\"get\" action=\"/admin/audit\">"
            "<input name=\"operator\" placeholder=\"担当者\" value=\"" +
            html_escape(f.operator_name) +
            "\"><input name=\"action\" placeholder=\"操作（例: player.grant）\" value=\"" + html_escape(f.action) +
            "\"><input name=\"target\" placeholder=\"対象の先頭（例: player/）\" value=\"" + html_escape(f.target) +
            "\"><button>絞り込む</button></form></section>\n";
        const auto entries = admin.data().audit_log(f);
        body +=
            "<section class=\"scroll\"><table id=\"audit\"><tr><th>日時</th><th>担当</th><th>操作</th><th>対象</th>"
            "<th>変更前</th><th>変更後</th></tr>";
        for (const AuditEntry& e : entries) {
            body += "<tr><td>" + admin_time(e.at) + "</td><td>" + html_escape(e.operator_name) + "</td><td>" +
                    html_escape(e.action) + "</td><td>" + html_escape(e.target) + "</td><td>" +
                    short_value(e.old_value) + "</td><td>" + short_value(e.new_value) + "</td></tr>";
        }
        body += "</table>";
        // A full page suggests there is more: with a limit of 50, 50 rows show the link and 49
        // don't. The last row's id becomes the next page's before, which relies on audit_log
        // returning newest entries first. The empty test matters for limit=0, where the sizes
        // match but back() would have no element.
        if (static_cast<std::int64_t>(entries.size()) == f.limit && !entries.empty()) {
            body += "<p><a href=\"/admin/audit?operator=" + percent_encode(f.operator_name) +
                    "&action=" + percent_encode(f.action) + "&target=" + percent_encode(f.target) +
                    "&before=" + std::to_string(entries.back().id) + "\">さらに古い操作</a></p>";
        }
        body += "</section>\n";
        return admin_page(200, admin_layout(call.session, "監査ログ", body));
    });

    // Fields are picked by hand, so whatever else an account record holds stays out of the answer.
    r.add("GET", "api/accounts", AdminPermission::accounts, [&admin](const AdminCall&) {
        json list = json::array();
        for (const AdminAccount& a : admin.data().accounts()) {
            list.push_back({{"name", a.name}, {"role", admin_role_name(a.role)}, {"created_at", a.created_at}});
        }
        return admin_json(200, {{"accounts", std::move(list)}});
    });

    r.add("POST", "api/accounts", AdminPermission::accounts, [&admin](const AdminCall& call) {
        HttpResponse refusal;
        // On failure admin_body returns nothing and leaves the response to send in refusal.
        const auto body = admin_body(call.req, refusal);
        if (!body) return refusal;
        // A missing key reads as an empty string, which the role and password checks below turn
        // into a 400.
        const std::string name = body->value("name", ""), password = body->value("password", "");
        const auto role = admin_role(body->value("role", ""));
        if (!admin_name_ok(name)) return admin_error(400, "名前は 1〜64 文字の英数字と _ . - です");
        if (!role) return admin_error(400, "role は owner, editor, support, viewer のどれかです");
        if (password.size() < 10) return admin_error(400, "パスワードは 10 文字以上にしてください");
        // The store decides whether the name is free, so there is no separate lookup that a second
        // request could slip past. Only the hash is handed over.
        if (!admin.data().add_account(name, *role, password_hash(password))) {
            return admin_error(409, "その名前のアカウントはもうあります");
        }
        // Written only once the account exists. There is no old value, and the new one holds just
        // the role, so neither password nor hash reaches the log.
        admin.audit(call.session, "account.add", "admin/" + name, std::nullopt, json{{"role", admin_role_name(*role)}});
        return admin_json(200, {{"result", "success"}});
    });

    r.add("DELETE", "api/accounts/{}", AdminPermission::accounts, [&admin](const AdminCall& call) {
        const std::string& name = call.args[0];
        // Keeps an account manager from locking themselves out. The page leaves out the button for
        // the same row, but this test is what enforces it.
        if (name == call.session.name) return admin_error(400, "自分のアカウントは消せません");
        // Read before removal, because the audit entry needs the role the account had. If another
        // request removes it between the two calls, remove_account returns false and the answer is
        // the same 404.
        const auto before = admin.data().account(name);
        if (!before || !admin.data().remove_account(name)) return admin_error(404, "そのアカウントはありません");
        admin.audit(call.session, "account.remove", "admin/" + name, json{{"role", admin_role_name(before->role)}},
                    std::nullopt);
        return admin_json(200, {{"result", "success"}});
    });

    r.add("GET", "accounts", AdminPermission::accounts, [&admin](const AdminCall& call) {
        std::string body = "<section class=\"scroll\"><table><tr><th>名前</th><th>役割</th><th>作成</th><th></th></tr>";
        for (const AdminAccount& a : admin.data().accounts()) {
            // The caller's own row gets an empty cell in place of the delete button, matching the
            // refusal in the DELETE route.
            body += "<tr><td>" + html_escape(a.name) + "</td><td>" + admin_role_name(a.role) + "</td><td>" +
                    admin_time(a.created_at) + "</td><td>" +
                    (a.name == call.session.name ? std::string()
                                                 : "<button class=\"danger\" onclick=\"removeAccount('" +
                                                       html_escape(a.name) + "')\">削除</button>") +
                    "</td></tr>";
        }
        // The script uses the two routes above and reloads on success, so the table is always
        // built by the server. A refusal's message is shown in the msg line instead. viewer stands
        // first in the list and is therefore the role preselected. encodeURIComponent keeps the
        // name a single path segment, as the {} in the DELETE route expects.
        body += R"html(</table></section>
<section><h2>アカウントを追加</h2>
<form id="add" class="row"><input id="name" placeholder="名前" required>
<select id="role"><option>viewer</option><option>support</option><option>editor</option><option>owner</option></select>
<input id="password" type="password" placeholder="パスワード（10 文字以上）" autocomplete="new-password" required>
<button>追加</button></form><div id="msg" class="msg"></div>
<p class="muted">viewer は見るだけ、support はプレイヤーの対応、editor はコンテンツの変更、owner はすべてとアカウントの管理。</p></section>
<script>
document.getElementById('add').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  try {
    await api('POST', 'accounts', {name: document.getElementById('name').value, role: document.getElementById('role').value,
                                   password: document.getElementById('password').value});
    location.reload();
  } catch (e) { say('msg', e.message, false); }
});
async function removeAccount(name) {
  if (!confirm(name + ' を削除しますか？')) return;
  try { await api('DELETE', 'accounts/' + encodeURIComponent(name)); location.reload(); }
  catch (e) { say('msg', e.message, false); }
}
</script>
)html";
        return admin_page(200, admin_layout(call.session, "アカウント", body));
    });
}

}  // namespace kumori::server
