// The console's content: popups, campaigns, the ads answer, share texts, reminder texts and profile defaults.
// Every change is checked by the settings file's reader, kept as a new version with its author, and served by
// every server process within content_refresh_ms.
#include "admin_content.hpp"

#include "admin_pages.hpp"
#include "game_server.hpp"

#include <algorithm>
#include <functional>

namespace kumori::server {

using nlohmann::json;

namespace {

// Accepts 1 to 100 bytes of ASCII letters, digits, '_', '.' and '-'. A '/' or a quote is refused,
// which matters because the name becomes part of a URL path, of element ids and of script calls on
// the content page.
bool popup_name_ok(const std::string& name) {
    return !name.empty() && name.size() <= 100 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
               std::string::npos;
}

// Reads an optional number from the query. Text that is empty, signed, not all digits or longer
// than 18 digits gives the fallback unclamped; a readable number is clamped. With a fallback of 50
// and a range of 1 to 500, "-5" gives 50, "0" gives 1 and "9999" gives 500.
std::int64_t query_number(const HttpRequest& req, const char* name, std::int64_t fallback, std::int64_t lo,
                          std::int64_t hi) {
    const std::string t = req.param(name);
    // Eighteen digits stay below the 64-bit limit, which has nineteen, so stoll cannot throw out
    // of range.
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return fallback;
    return std::clamp<std::int64_t>(std::stoll(t), lo, hi);
}

// Reads a version number from the path, or -1 when it is not one. Callers must also reject 0
// before they look a version up, because SharedContent::version takes 0 to mean the newest one.
std::int64_t path_number(const std::string& t) {
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(t);
}

// Escapes a key for a JSON Pointer. The "~" has to go first: "a/b" becomes "a~1b", while the other
// order would escape the new "~" again and give "a~01b".
std::string pointer_part(const std::string& key) { return replace_all(replace_all(key, "~", "~0"), "/", "~1"); }

// Walks both values together and appends one {path, old, new} entry for each place where they
// part. It descends only while both sides are objects or both are arrays; any other difference,
// such as a number against a string, is reported whole at that path.
void diff_into(const json& a, const json& b, const std::string& at, json& out) {
    if (a == b) return;
    if (a.is_object() && b.is_object()) {
        // Keys of a come first, with null standing in for a key that b lacks. The contains test is
        // required because operator[] on a const object must not be given a missing key.
        for (const auto& [k, v] : a.items())
            diff_into(v, b.contains(k) ? b[k] : json(), at + "/" + pointer_part(k), out);
        // Keys found in both were handled above, so only those new in b are left.
        for (const auto& [k, v] : b.items()) {
            if (!a.contains(k)) diff_into(json(), v, at + "/" + pointer_part(k), out);
        }
        return;
    }
    if (a.is_array() && b.is_array()) {
        // Elements are compared by position, not matched by content. [1,2] against [1,2,3] gives
        // one entry at "/2" with old null and new 3, but an insertion at the front reports every
        // following position whose value differs.
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            diff_into(i < a.size() ? a[i] : json(), i < b.size() ? b[i] : json(), at + "/" + std::to_string(i), out);
        }
        return;
    }
    // The top level has an empty path, which is written as "/" so that the entry still names a
    // place.
    json change = {{"path", at.empty() ? "/" : at}};
    change["old"] = a;
    change["new"] = b;
    out.push_back(std::move(change));
}

// Lists leave the document out, since each version carries the whole content and a list can hold
// hundreds of them.
json version_json(const SharedContent::Version& v, bool with_document) {
    json out = {{"version", v.id}, {"author", v.author}, {"note", v.note}, {"created_at", v.created_at}};
    if (with_document) out["document"] = v.document;
    return out;
}

// Takes the optional note out of a request body, cut to 500 bytes. A body that is no object,
// including one that failed to parse, or a note that is no string gives an empty note instead of
// an error.
std::string note_of(const json& body) {
    std::string note = body.is_object() && body.contains("note") && body["note"].is_string() ? body["note"] : "";
    return note.substr(0, 500);
}

}  // namespace

// Lists the changes that lead from a to b, in the form used by the audit entries, the diff call
// and the diff page. Equal documents give an empty array, and swapping the arguments swaps old and
// new.
json content_diff(const json& a, const json& b) {
    json out = json::array();
    diff_into(a, b, "", out);
    return out;
}

// The one way in which the handlers here change content. It takes the newest version, lets edit
// alter a copy, has the reader check the result, publishes it on top of the version it started
// from and writes the audit entry. Because a lost race repeats all of this, edit can run up to
// three times, each time on a fresh document: it must not use up what it captured or count on its
// earlier run. A text returned by edit refuses the change with status 400.
ContentChange change_content(AdminServer& admin, const AdminSession& session, const std::string& action,
                             const std::string& target, const std::string& note,
                             const std::function<std::optional<std::string>(json&)>& edit) {
    Storage& s = admin.data().storage();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto newest = SharedContent::version(s, 0);
        // Before the first version exists, the edit starts from an empty object and the base id
        // passed to publish is 0.
        json document = newest ? newest->document : json::object();
        const json before = document;
        if (auto refused = edit(document)) return {400, *refused, 0};
        try {
            // Called only for its exception: the parsed result is dropped, and the message goes
            // back to the editor as the reason for the refusal. The whole document is read, not
            // just the edited member.
            SharedContent::read(document);
        } catch (const std::exception& e) {
            return {400, e.what(), 0};
        }
        // Saving without a change makes no version and no audit entry; the answer is still a
        // success and names the version already in place.
        if (document == before) return {200, "", newest ? newest->id : 0};
        // The last argument is the version this edit was built on. It lets publish notice that
        // someone else got in between, so that their change is not overwritten.
        const auto id = SharedContent::publish(s, document, session.name, note, newest ? newest->id : 0);
        if (!id) continue;  // another change came first: made again on top of it
        // The entry holds what changed, before and after.
        json old_part = json::object(), new_part = json::object();
        // Both objects are keyed by path. After a popup is added, the old part holds null at its
        // path and the new part holds its elements.
        for (const json& change : content_diff(before, document)) {
            old_part[change["path"].get<std::string>()] = change["old"];
            new_part[change["path"].get<std::string>()] = change["new"];
        }
        // Paths from the diff start with "/", so the plain key "version" cannot collide with one
        // of them.
        new_part["version"] = *id;
        admin.audit(session, action, target, old_part, new_part);
        return {200, "", *id};
    }
    // Reached only after three attempts each lost to another change; nothing of this edit was
    // stored.
    return {409, "ほかの変更と重なりました。もう一度試してください", 0};
}

namespace {

// Turns the outcome into a response. The version number goes back to the page, which shows it
// after saving.
HttpResponse answer(const ContentChange& c) {
    if (c.status != 200) return admin_error(c.status, c.error);
    return admin_json(200, {{"result", "success"}, {"version", c.version}});
}

// A PUT of one member: the body replaces it.
void add_member_route(AdminServer& admin, const char* path, const char* action,
                      std::function<std::optional<std::string>(json&, const json&)> put) {
    // The handler outlives this call, so put and action are captured by value; action is a bare
    // pointer and must therefore be a string literal or live as long as the router. The inner
    // lambda can capture by reference because change_content finishes before body goes away.
    admin.router().add("PUT", path, AdminPermission::content, [&admin, action, put](const AdminCall& call) {
        const json body = json::parse(call.req.body, nullptr, false);
        // Only the syntax is judged here. Whether the value has a fitting shape is left to put and
        // to the reader inside change_content.
        if (body.is_discarded()) return admin_error(400, "本文が JSON ではありません");
        // The audit target is the action up to its first dot: "ads.update" is recorded against
        // "ads". The body is the content itself, so the note travels in the query.
        return answer(change_content(admin, call.session, action,
                                     std::string(action).substr(0, std::string(action).find('.')),
                                     call.req.param("note"), [&](json& doc) { return put(doc, body); }));
    });
}

// Shows a value as indented JSON for editing. It is escaped because a text containing
// "</textarea>" would otherwise end the box early; the browser turns the escapes back, so the
// script reads the original JSON.
std::string textarea(const std::string& id, const json& value) {
    return "<textarea id=\"" + id + "\" spellcheck=\"false\">" + html_escape(value.dump(2)) + "</textarea>";
}

}  // namespace

// Registers the JSON calls under api/ and the pages under content. Reading needs the read
// permission, while changes and the preview need the content permission. The handlers keep
// references to admin and its storage, so both must live as long as the router can still call
// them. Each {} in a pattern arrives in call.args, in order.
void add_admin_content(AdminServer& admin, std::function<HttpResponse(const json&)> preview) {
    AdminRouter& r = admin.router();
    Storage& s = admin.data().storage();

    r.add("GET", "api/content", AdminPermission::read, [&s](const AdminCall&) {
        // Id 0 asks for the newest version.
        const auto v = SharedContent::version(s, 0);
        if (!v) return admin_error(404, "まだ版がありません");
        return admin_json(200, version_json(*v, true));
    });

    r.add("PUT", "api/content", AdminPermission::content, [&admin](const AdminCall& call) {
        HttpResponse refusal;
        // When admin_body gives nothing, it has put the answer to send into refusal.
        const auto body = admin_body(call.req, refusal);
        if (!body) return refusal;
        if (!body->contains("document") || !(*body)["document"].is_object()) {
            return admin_error(400, "document（内容の JSON オブジェクト）を送ってください");
        }
        const json document = (*body)["document"];
        return answer(change_content(admin, call.session, "content.update", "content", note_of(*body),
                                     [&](json& doc) -> std::optional<std::string> {
                                         // Replaces everything, so members missing from the
                                         // request disappear. It is a copy and not a move, since a
                                         // retry needs the document again. A retry also puts this
                                         // document over whatever was published in between.
                                         doc = document;
                                         return std::nullopt;
                                     }));
    });

    r.add("PUT", "api/popups/{}", AdminPermission::content, [&admin](const AdminCall& call) {
        const std::string name = call.args[0];
        if (!popup_name_ok(name)) return admin_error(400, "ポップアップ名は英数字と _ . - です");
        const json elements = json::parse(call.req.body, nullptr, false);
        // A body that is not JSON parses to a discarded value, which is no array, so this one test
        // covers both mistakes.
        if (!elements.is_array()) return admin_error(400, "本文はポップアップの要素の配列（JSON）です");
        return answer(change_content(admin, call.session, "popup.update", "popup/" + name, call.req.param("note"),
                                     [&](json& doc) -> std::optional<std::string> {
                                         // Creates the popup or replaces its elements, and leaves
                                         // the other popups as they are. The popups member itself
                                         // is created if it is not there yet.
                                         doc["popups"][name] = elements;
                                         return std::nullopt;
                                     }));
    });

    r.add("DELETE", "api/popups/{}", AdminPermission::content, [&admin](const AdminCall& call) {
        const std::string name = call.args[0];
        return answer(change_content(admin, call.session, "popup.delete", "popup/" + name, call.req.param("note"),
                                     [&](json& doc) -> std::optional<std::string> {
                                         // Tested inside the edit, against the document of this
                                         // attempt: if someone else deleted the popup first, the
                                         // retry refuses instead of reporting a success.
                                         if (!doc.contains("popups") || !doc["popups"].contains(name)) {
                                             return "そのポップアップはありません";
                                         }
                                         doc["popups"].erase(name);
                                         return std::nullopt;
                                     }));
    });

    r.add("PUT", "api/campaigns/{}", AdminPermission::content, [&admin](const AdminCall& call) {
        const std::string name = call.args[0];
        json campaign = json::parse(call.req.body, nullptr, false);
        if (!campaign.is_object()) return admin_error(400, "本文はキャンペーンの JSON オブジェクトです");
        // The name in the path wins over one in the body, so a campaign cannot be stored under a
        // name other than the one addressed and audited.
        campaign["name"] = name;
        return answer(change_content(admin, call.session, "campaign.update", "campaign/" + name, call.req.param("note"),
                                     [&](json& doc) -> std::optional<std::string> {
                                         json& list = doc["campaigns"];
                                         // Looking up a missing member has just created it as
                                         // null; it has to become an array before the loop and
                                         // push_back.
                                         if (!list.is_array()) list = json::array();
                                         for (json& c : list) {
                                             if (c.is_object() && c.value("name", "") == name) {
                                                 // Replaced in place, so the campaign keeps its
                                                 // position in the list. A name not found in the list
                                                 // is added at the end.
                                                 c = campaign;
                                                 return std::nullopt;
                                             }
                                         }
                                         list.push_back(campaign);
                                         return std::nullopt;
                                     }));
    });

    r.add("DELETE", "api/campaigns/{}", AdminPermission::content, [&admin](const AdminCall& call) {
        const std::string name = call.args[0];
        return answer(change_content(
            admin, call.session, "campaign.delete", "campaign/" + name, call.req.param("note"),
            [&](json& doc) -> std::optional<std::string> {
                json& list = doc["campaigns"];
                // The size before and after is what tells whether anything matched. All entries
                // with the name are removed, not just the first.
                const auto before = list.is_array() ? list.size() : 0;
                if (list.is_array()) {
                    list.erase(
                        std::remove_if(list.begin(), list.end(),
                                       [&](const json& c) { return c.is_object() && c.value("name", "") == name; }),
                        list.end());
                }
                // The lookup above may have added a null campaigns member, but a refusal drops the
                // edited copy, so it is never stored.
                if (!list.is_array() || list.size() == before) return "そのキャンペーンはありません";
                return std::nullopt;
            }));
    });

    // Replaces the whole list in one step, which is how the content page saves it, order included.
    // Campaigns missing from the body are removed.
    add_member_route(admin, "api/campaigns", "campaigns.update", [](json& doc, const json& body) {
        doc["campaigns"] = body;
        return std::nullopt;
    });
    add_member_route(admin, "api/ads", "ads.update", [](json& doc, const json& body) -> std::optional<std::string> {
        if (!body.is_object()) return "本文は ads の JSON オブジェクトです";
        // The share texts have a call of their own; an ads answer without them keeps them.
        json ads = body;
        // For example, when share texts are stored and the body holds only "ads_switch", the
        // result is that switch plus the stored share. Other ads members left out of the body are
        // dropped. A body with its own "share" replaces the texts.
        if (!ads.contains("share") && doc.contains("ads") && doc["ads"].contains("share"))
            ads["share"] = doc["ads"]["share"];
        doc["ads"] = ads;
        return std::nullopt;
    });
    add_member_route(admin, "api/share", "share.update", [](json& doc, const json& body) {
        // Creates the ads object when there is none yet; the other members of ads stay untouched.
        doc["ads"]["share"] = body;
        return std::nullopt;
    });
    add_member_route(admin, "api/notification", "notification.update", [](json& doc, const json& body) {
        doc["notification"] = body;
        return std::nullopt;
    });
    add_member_route(admin, "api/profile", "profile.update", [](json& doc, const json& body) {
        doc["profile"] = body;
        return std::nullopt;
    });

    r.add("GET", "api/versions", AdminPermission::read, [&s](const AdminCall& call) {
        json list = json::array();
        // To page through the history, before carries a version number. Without a limit 50 entries
        // are returned, and 500 at most.
        for (const auto& v : SharedContent::versions(s, query_number(call.req, "before", 0, 0, INT64_MAX),
                                                     query_number(call.req, "limit", 50, 1, 500))) {
            list.push_back(version_json(v, false));
        }
        return admin_json(200, {{"versions", std::move(list)}});
    });

    r.add("GET", "api/versions/{}", AdminPermission::read, [&s](const AdminCall& call) {
        const std::int64_t id = path_number(call.args[0]);
        // Without the test, "0" would return the newest version, and the -1 of an unreadable
        // number would be looked up as an id.
        const auto v = id > 0 ? SharedContent::version(s, id) : std::nullopt;
        if (!v) return admin_error(404, "その版はありません");
        return admin_json(200, version_json(*v, true));
    });

    r.add("GET", "api/versions/{}/diff/{}", AdminPermission::read, [&s](const AdminCall& call) {
        const std::int64_t a = path_number(call.args[0]), b = path_number(call.args[1]);
        const auto va = a > 0 ? SharedContent::version(s, a) : std::nullopt;
        const auto vb = b > 0 ? SharedContent::version(s, b) : std::nullopt;
        if (!va || !vb) return admin_error(404, "その版はありません");
        // The first number in the path is the old side. With 5 and 3, the answer is what leads
        // from 5 back to 3.
        return admin_json(200, {{"from", a}, {"to", b}, {"changes", content_diff(va->document, vb->document)}});
    });

    // Goes back by publishing the old document as a new version, so the versions in between stay
    // in the history and the step can itself be undone. It passes the same check as any edit: an
    // old document the reader refuses today gives 400. Rolling back to content equal to the newest
    // makes no version.
    r.add("POST", "api/versions/{}/rollback", AdminPermission::content, [&admin, &s](const AdminCall& call) {
        const std::int64_t id = path_number(call.args[0]);
        const auto v = id > 0 ? SharedContent::version(s, id) : std::nullopt;
        if (!v) return admin_error(404, "その版はありません");
        // The body is optional here. One that is empty or not JSON only means that there is no
        // note, and for version 3 the note becomes "version 3 again".
        const json body = json::parse(call.req.body, nullptr, false);
        std::string note = note_of(body);
        if (note.empty()) note = "version " + std::to_string(id) + " again";
        return answer(change_content(admin, call.session, "content.rollback", "version/" + std::to_string(id), note,
                                     [&](json& doc) -> std::optional<std::string> {
                                         doc = v->document;
                                         return std::nullopt;
                                     }));
    });

    // Drawing fetches the pictures the description names, from the server's machine: for editors only.
    r.add("POST", "api/preview", AdminPermission::content, [preview](const AdminCall& call) {
        // The elements come from the request and not from the stored content, so an editor can
        // look at changes before saving them. This handler publishes nothing.
        const json elements = json::parse(call.req.body, nullptr, false);
        if (!elements.is_array()) return admin_error(400, "本文はポップアップの要素の配列（JSON）です");
        return preview(elements);
    });

    r.add("GET", "content", AdminPermission::read, [&s](const AdminCall& call) {
        const auto v = SharedContent::version(s, 0);
        // Without any version the page still opens, showing version 0 and empty parts, so the
        // first content can be entered here.
        const json doc = v ? v->document : json::object();
        // Decides only which buttons are drawn; the calls behind them ask for the content
        // permission themselves. Others see the same text boxes without a way to save.
        const bool may_edit = admin_allows(call.session.role, AdminPermission::content);
        std::string body = "<section><p>いまの版: <strong id=\"version\">" + std::to_string(v ? v->id : 0) +
                           "</strong>（" + html_escape(v ? v->author : "") + "、" + admin_time(v ? v->created_at : 0) +
                           "）　<a href=\"/admin/content/versions\">版の一覧・差分・巻き戻し</a></p>"
                           "<p class=\"muted\">保存すると設定ファイルと同じ検査をして新しい版になり、"
                           "すべてのサーバーが content_refresh_ms 以内に配信します。</p></section>\n";
        body += "<section><h2>リモートポップアップ</h2>";
        const json popups = doc.value("popups", json::object());
        for (const auto& [name, elements] : popups.items()) {
            // This id ties a popup's elements together: the script finds the text box under it,
            // the message line under "msg-" plus it and the picture under "shot-" plus it.
            // Changing a prefix means changing the script too.
            const std::string id = "popup-" + name;
            body += "<h3>" + html_escape(name) + "</h3>" + textarea(id, elements) + "<div class=\"row\">";
            if (may_edit) {
                body += "<button onclick=\"preview('" + html_escape(id) +
                        "')\">プレビュー</button>"
                        "<button onclick=\"savePopup('" +
                        html_escape(name) +
                        "')\">保存</button>"
                        "<button class=\"danger\" onclick=\"deletePopup('" +
                        html_escape(name) + "')\">削除</button>";
            }
            body += "</div><div id=\"msg-" + html_escape(id) + "\" class=\"msg\"></div><img id=\"shot-" +
                    html_escape(id) + "\" alt=\"\" style=\"max-width:320px;display:none;border:1px solid #ccc\">";
        }
        // The box for a new popup starts with a one-element array as a sample. Its id is fixed, so
        // the buttons pass 'popup-new' and the name is read from the input when the button is
        // pressed.
        if (may_edit) {
            body +=
                "<h3>新しいポップアップ</h3><div class=\"row\"><input id=\"new-popup\" placeholder=\"名前\"></div>" +
                textarea("popup-new", json::array({{{"type", "text"}, {"str", "お知らせ"}, {"x", 40}, {"y", 200}}})) +
                "<div class=\"row\"><button onclick=\"preview('popup-new')\">プレビュー</button>"
                "<button onclick=\"savePopup(document.getElementById('new-popup').value, 'popup-new')\">追加</button>"
                "</div><div id=\"msg-popup-new\" class=\"msg\"></div><img id=\"shot-popup-new\" alt=\"\" "
                "style=\"max-width:320px;display:none;border:1px solid #ccc\">";
        }
        body += "</section>\n";
        // One row per remaining member of the document. The id names the page elements
        // ("part-ads", "msg-part-ads"), the path is what follows /admin/api/ when it is saved, and
        // value is what the box shows at first.
        struct Part {
            const char* title;
            const char* id;
            const char* path;
            json value;
            const char* help;
        };
        const json ads = doc.value("ads", json::object());
        json ads_only = ads;
        // The share texts have a box of their own below. Left in here as well, saving the ads box
        // would write back the share texts as they were when the page was opened, over a newer
        // change.
        ads_only.erase("share");
        // A member that is not stored yet falls back to an empty array or object, so its box opens
        // with valid JSON of the right kind.
        const std::vector<Part> parts = {
            {"キャンペーン", "campaigns", "campaigns", doc.value("campaigns", json::array()),
             "name, endpoints, remote_popup か ads_type, once_per_user, starts_at / ends_at（UNIX 秒）, platforms, "
             "min_app_ver / max_app_ver, rollout_percent（0〜100、uid で選ぶ）"},
            {"広告（ads/init.php の答え）", "ads", "ads", ads_only,
             "ads, ads_stage, interstitial_stage, ads_switch, hidden_wall"},
            {"シェア文", "share", "share", ads.value("share", json::object()),
             "種類ごとの comment, random, url, image。@action と @response は age と story だけで使えます"},
            {"リマインダー文", "notification", "notification", doc.value("notification", json::object()),
             "tags, recovery, alert（charge, fever）"},
            {"プロフィールの既定値", "profile", "profile", doc.value("profile", json::object()),
             "全員の既定値（uid, token, item は不可）"},
        };
        for (const Part& p : parts) {
            // The value is shown to everyone who may read; the message line is also written for
            // everyone, and only the save button depends on the permission.
            body += std::string("<section><h2>") + p.title + "</h2><p class=\"muted\">" + p.help + "</p>" +
                    textarea(std::string("part-") + p.id, p.value);
            if (may_edit) {
                body += std::string("<div class=\"row\"><button onclick=\"savePart('") + p.path + "', 'part-" + p.id +
                        "')\">保存</button></div>";
            }
            body += std::string("<div id=\"msg-part-") + p.id + "\" class=\"msg\"></div></section>\n";
        }
        // The script relies on csrf, say and api being defined by the rest of the page. parsed
        // answers undefined for broken JSON, and callers compare with exactly that, because null,
        // false and 0 are valid values. After a save, put updates the version number in place;
        // only a new or deleted popup reloads the page, since its section has to appear or go. A
        // preview sends the text in the box and shows the returned picture without saving.
        body += R"js(<script>
function parsed(id) {
  try { return JSON.parse(document.getElementById(id).value); }
  catch (e) { say('msg-' + id, 'JSON として読めません: ' + e.message, false); return undefined; }
}
async function put(path, value, id) {
  const init = {method: 'PUT', headers: {'X-CSRF-Token': csrf, 'Content-Type': 'application/json'},
                credentials: 'same-origin', body: JSON.stringify(value)};
  const res = await fetch('/admin/api/' + path, init);
  const j = await res.json().catch(() => ({error: String(res.status)}));
  if (!res.ok) { say('msg-' + id, j.error, false); return false; }
  say('msg-' + id, '保存しました（版 ' + j.version + '）', true);
  document.getElementById('version').textContent = j.version;
  return true;
}
async function savePopup(name, id) {
  id = id || ('popup-' + name);
  const v = parsed(id);
  if (v === undefined) return;
  if (!name) { say('msg-' + id, '名前を入れてください', false); return; }
  if (await put('popups/' + encodeURIComponent(name), v, id) && id === 'popup-new') location.reload();
}
async function deletePopup(name) {
  if (!confirm(name + ' を削除しますか？')) return;
  try { await api('DELETE', 'popups/' + encodeURIComponent(name)); location.reload(); }
  catch (e) { say('msg-popup-' + name, e.message, false); }
}
async function savePart(path, id) {
  const v = parsed(id);
  if (v !== undefined) await put(path, v, id);
}
async function preview(id) {
  const v = parsed(id);
  if (v === undefined) return;
  say('msg-' + id, 'プレビューを作っています…', true);
  const res = await fetch('/admin/api/preview', {method: 'POST', credentials: 'same-origin',
    headers: {'X-CSRF-Token': csrf, 'Content-Type': 'application/json'}, body: JSON.stringify(v)});
  if (!res.ok) { const j = await res.json().catch(() => ({error: String(res.status)})); say('msg-' + id, j.error, false); return; }
  const img = document.getElementById('shot-' + id);
  img.src = URL.createObjectURL(await res.blob());
  img.style.display = 'block';
  say('msg-' + id, 'ゲームの描画（640×1136）', true);
}
</script>
)js";
        return admin_page(200, admin_layout(call.session, "コンテンツ", body));
    });

    r.add("GET", "content/versions", AdminPermission::read, [&s](const AdminCall& call) {
        const bool may_edit = admin_allows(call.session.role, AdminPermission::content);
        // The limit is fixed at 50 rows; older ones are reached with the before parameter.
        const auto list = SharedContent::versions(s, query_number(call.req, "before", 0, 0, INT64_MAX), 50);
        std::string body =
            "<section class=\"scroll\"><table id=\"versions\"><tr><th>版</th><th>日時</th><th>作成者</th>"
            "<th>メモ</th><th></th></tr>";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& v = list[i];
            body += "<tr><td>" + std::to_string(v.id) + "</td><td>" + admin_time(v.created_at) + "</td><td>" +
                    html_escape(v.author) + "</td><td>" + html_escape(v.note) + "</td><td>";
            // The link puts the following row on the old side and this one on the new side, which
            // relies on the list running from newest to oldest. The last row has no neighbour in
            // the list to compare with, so it gets no link.
            if (i + 1 < list.size()) {
                body += "<a href=\"/admin/content/versions/" + std::to_string(list[i + 1].id) + "/diff/" +
                        std::to_string(v.id) + "\">前の版との差分</a> ";
            }
            if (may_edit && i > 0) {
                body += "<button onclick=\"rollback(" + std::to_string(v.id) + ")\">この版に戻す</button>";
            }
            body += "</td></tr>";
        }
        // The rollback call sends an empty object, so the server writes its default note. The
        // reload then shows the version that was added.
        body +=
            "</table><div id=\"msg\" class=\"msg\"></div></section>\n"
            "<script>async function rollback(id) {\n"
            "  if (!confirm('版 ' + id + ' の内容に戻しますか？')) return;\n"
            "  try { const j = await api('POST', 'versions/' + id + '/rollback', {}); location.reload(); }\n"
            "  catch (e) { say('msg', e.message, false); }\n}\n</script>\n";
        return admin_page(200, admin_layout(call.session, "コンテンツの版", body));
    });

    r.add("GET", "content/versions/{}/diff/{}", AdminPermission::read, [&s](const AdminCall& call) {
        const std::int64_t a = path_number(call.args[0]), b = path_number(call.args[1]);
        const auto va = a > 0 ? SharedContent::version(s, a) : std::nullopt;
        const auto vb = b > 0 ? SharedContent::version(s, b) : std::nullopt;
        // The same rule for numbers as in the JSON call, but answered as a page, since a person
        // follows a link to get here.
        if (!va || !vb)
            return admin_page(404, admin_layout(call.session, "差分", "<section>その版はありません。</section>"));
        std::string body = "<section class=\"scroll\"><table id=\"diff\"><tr><th>場所</th><th>版 " + std::to_string(a) +
                           "</th><th>版 " + std::to_string(b) + "</th></tr>";
        const json changes = content_diff(va->document, vb->document);
        for (const json& c : changes) {
            // A null side is shown as an empty cell: an added value has nothing on the left, a
            // removed one nothing on the right. An empty string still shows its quotes, because
            // dump writes it as JSON.
            body += "<tr><td><code>" + html_escape(c["path"].get<std::string>()) +
                    "</code></td><td class=\"del\"><pre>" + html_escape(c["old"].is_null() ? "" : c["old"].dump(1)) +
                    "</pre></td><td class=\"add\"><pre>" + html_escape(c["new"].is_null() ? "" : c["new"].dump(1)) +
                    "</pre></td></tr>";
        }
        // Two versions can hold the same content, for instance after a rollback, and the same
        // number may be given twice; a line says so instead of leaving a bare header.
        if (changes.empty()) body += "<tr><td colspan=\"3\">違いはありません</td></tr>";
        body += "</table></section>\n";
        return admin_page(
            200, admin_layout(call.session, "版 " + std::to_string(a) + " と " + std::to_string(b) + " の差分", body));
    });
}

}  // namespace kumori::server
