/*
 * Keeps the content that several servers share as numbered versions in a table, and gives callers
 * an immutable snapshot of the one in force. The constructor publishes the settings file's content
 * when it differs from what a file last published, then loads the version to serve. After that
 * current() looks for a newer version once per refresh interval, on the thread of whichever caller
 * finds it due. document_of() and read() convert between settings, stored document and snapshot,
 * and publish() adds a version only on top of the newest.
 */
#include "shared_content.hpp"

#include <ctime>
#include <iostream>
#include <map>
#include <stdexcept>

namespace kumori::server {

using nlohmann::json;

namespace {

// Must match the members that document_of() writes: read() refuses a document with any other name
// in it.
constexpr const char* kMembers[] = {"popups", "campaigns", "ads", "notification", "profile"};

// NULL counts as 0, which is what MAX(id) gives on an empty table. Text that is not a number
// throws.
std::int64_t number(const std::optional<std::string>& t) { return t && !t->empty() ? std::stoll(*t) : 0; }

// Reads columns by position, so each query that feeds it must select id, author, note, created_at,
// body in that order.
SharedContent::Version version_of(const SqlRow& r) {
    SharedContent::Version v;
    v.id = number(r[0]);
    v.author = r[1].value_or("");
    v.note = r[2].value_or("");
    v.created_at = number(r[3]);
    // With exceptions off, bad JSON gives a discarded value. That is not an object, so the listing
    // still works and read() refuses the version later.
    v.document = json::parse(r[4].value_or(""), nullptr, false);
    return v;
}

}  // namespace

// The constructor compares this result with the stored body to see whether the file changed, so a
// change of shape here makes each server publish its file's content again.
json SharedContent::document_of(const Config& c) {
    json campaigns = json::array();
    for (const Campaign& k : c.campaigns) campaigns.push_back(campaign_json(k));
    return {{"popups", c.popups},
            {"campaigns", std::move(campaigns)},
            {"ads",
             {{"ads", c.ads},
              {"ads_stage", c.ads_stage},
              {"interstitial_stage", c.interstitial_stage},
              {"ads_switch", c.ads_switch},
              {"hidden_wall", c.hidden_wall},
              {"share", c.share}}},
            {"notification",
             {{"tags", c.notification_tags}, {"recovery", c.notification_recovery}, {"alert", c.notification_alert}}},
            {"profile", c.profile}};
}

SharedContent::Snapshot SharedContent::read(const json& document, std::int64_t version) {
    if (!document.is_object()) throw std::runtime_error("content: the document must be one JSON object");
    for (const auto& [key, value] : document.items()) {
        bool known = false;
        for (const char* m : kMembers) known = known || key == m;
        if (!known) {
            throw std::runtime_error("content: \"" + key +
                                     "\" is not content (popups, campaigns, ads, notification, profile)");
        }
    }
    // The settings reader checks the document as it checks a settings file.
    const Config c = Config::from_json(document);
    // Reports just the first problem; share_text_problems() gives the whole list.
    const auto problems = share_text_problems(c.share);
    if (!problems.empty()) throw std::runtime_error("config: \"ads.share\": " + problems.front());
    return Snapshot{version,
                    c.popups,
                    c.campaigns,
                    c.ads,
                    c.ads_stage,
                    c.interstitial_stage,
                    c.ads_switch,
                    c.hidden_wall,
                    c.share,
                    c.notification_tags,
                    c.notification_recovery,
                    c.notification_alert,
                    c.profile};
}

std::vector<std::string> SharedContent::share_text_problems(const json& share) {
    // What the game's share options fill, by share kind: the failure popup ("age") and the quotations overlay
    // ("story") give the remark and her answer; the card, the level-up popup and the other screens give none.
    static const std::map<std::string, std::vector<std::string>> filled = {
        {"age", {"@action", "@response"}},
        {"story", {"@action", "@response"}},
        {"growth", {}},
        {"fever", {}},
        {"recover", {}},
        {"charge", {}},
        {"std", {}},
        {"avatar", {}},
    };
    std::vector<std::string> problems;
    if (!share.is_object()) return {"the share texts must be an object"};
    for (const auto& [kind, entry] : share.items()) {
        const auto caller = filled.find(kind);
        if (caller == filled.end()) {
            problems.push_back("\"" + kind + "\" is no share kind a screen shares");
            continue;
        }
        std::vector<std::string> texts;
        // value() throws on anything but an object, hence the test. An entry without a comment
        // yields null and adds no texts.
        const json comment = entry.is_object() ? entry.value("comment", json()) : json();
        if (comment.is_string()) texts.push_back(comment.get<std::string>());
        if (comment.is_array()) {
            for (const auto& t : comment) {
                if (t.is_string()) texts.push_back(t.get<std::string>());
            }
        }
        // Taken by copy, since the loop below cuts pieces out of it.
        for (std::string text : texts) {
            if (text.empty()) problems.push_back("\"" + kind + "\" has an empty comment");
            // What the screen fills is removed first, so any placeholder still found is one it
            // would leave as it stands. "@action" passes for "age" but is reported for "growth";
            // "@name" is on no list and is reported for every kind.
            for (const std::string& p : caller->second) text = replace_all(text, p, "");
            for (const char* left : {"@name", "@rarity", "@action", "@response"}) {
                if (text.find(left) != std::string::npos) {
                    problems.push_back("\"" + kind + "\" uses " + left + ", which its screen does not fill");
                }
            }
        }
    }
    return problems;
}

std::optional<std::int64_t> SharedContent::publish(Storage& storage, const json& document, const std::string& author,
                                                   const std::string& note, std::int64_t base) {
    // Invalid UTF-8 is replaced here, where dump() would otherwise throw.
    const std::string body = document.dump(-1, ' ', false, json::error_handler_t::replace);
    // The next number, taken only while base is still the newest: two changes made on the same version cannot
    // both be kept (the second breaks the key, or finds base gone).
    const auto done =
        storage.transact({{"INSERT INTO content_versions (id, body, author, note, created_at)"
                           " SELECT COALESCE(MAX(id), 0) + 1, $1, $2, $3, CAST($4 AS BIGINT) FROM content_versions"
                           " HAVING COALESCE(MAX(id), 0) = CAST($5 AS BIGINT) RETURNING id",
                           {body, author, note, static_cast<std::int64_t>(std::time(nullptr)), base},
                           true}});
    if (!done) return std::nullopt;
    // The first statement's first row and column: the id from RETURNING.
    return number((*done)[0][0][0]);
}

std::optional<SharedContent::Version> SharedContent::version(Storage& storage, std::int64_t id) {
    const auto rows =
        id > 0 ? storage.query("SELECT id, author, note, created_at, body FROM content_versions WHERE id = $1", {id})
               : storage.query(
                     "SELECT id, author, note, created_at, body FROM content_versions ORDER BY id DESC LIMIT 1", {});
    if (rows.empty()) return std::nullopt;
    return version_of(rows[0]);
}

std::vector<SharedContent::Version> SharedContent::versions(Storage& storage, std::int64_t before, std::int64_t limit) {
    std::vector<Version> out;
    // before = 0 starts at the newest. To get the next page, pass the lowest id of the page
    // before.
    for (const SqlRow& r : storage.query("SELECT id, author, note, created_at, body FROM content_versions"
                                         " WHERE CAST($1 AS BIGINT) = 0 OR id < CAST($1 AS BIGINT)"
                                         " ORDER BY id DESC LIMIT CAST($2 AS BIGINT)",
                                         {before, limit})) {
        out.push_back(version_of(r));
    }
    return out;
}

namespace {

// Starts at 1 so that the owner 0 of an unused thread handle matches no object.
std::atomic<std::uint64_t> next_content_id{1};

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Decides between serving the stored content and publishing the file's. The file is compared with
// the last version that came from a file, not with the newest, so a change published since by
// another author survives a restart with the same file.
SharedContent::SharedContent(Storage& storage, const Config& config)
    : storage_(storage), refresh_(config.content_refresh_ms), id_(next_content_id.fetch_add(1)) {
    const json mine = document_of(config);
    std::shared_ptr<const Snapshot> in_force;
    // A few rounds: servers starting together with the same file publish it once.
    for (int attempt = 0; attempt < 5 && !in_force; ++attempt) {
        const auto newest = version(storage_, 0);
        const auto from_file = storage_.query(
            "SELECT body FROM content_versions WHERE author = $1 ORDER BY id DESC LIMIT 1", {kContentFromFile});
        const bool same_file = !from_file.empty() && json::parse(from_file[0][0].value_or(""), nullptr, false) == mine;
        if (newest && same_file) {
            try {
                in_force = std::make_shared<Snapshot>(read(newest->document, newest->id));
            } catch (const std::exception& e) {
                std::cerr << "kumori-server: content version " << newest->id << " does not read: " << e.what() << '\n';
                // The file's content stands in under the unreadable version's number, so current()
                // sees no difference and does not try that version again until the newest number
                // changes.
                in_force = std::make_shared<Snapshot>(read(mine, newest->id));
            }
            break;
        }
        // The base is the version just seen. If another server publishes in between, no id comes
        // back and the next round reads the table again, usually finding the same content there.
        const auto id = publish(storage_, mine, kContentFromFile, newest ? "the settings file changed" : "first start",
                                newest ? newest->id : 0);
        if (id) in_force = std::make_shared<Snapshot>(read(mine, *id));
    }
    if (!in_force) throw std::runtime_error("content: cannot publish the settings file's content");
    snapshot_ = std::move(in_force);
    // The first check for a newer version is due one full interval from here.
    read_at_ = steady_ns();
}

// Returns the snapshot in force, first looking for a newer version when the interval has passed. A
// returned snapshot stays valid and unchanged for as long as the caller holds it, even after a
// newer one replaces it.
std::shared_ptr<const SharedContent::Snapshot> SharedContent::current() {
    // Each thread holds the snapshot in force through a handle of its own, so that answering takes no lock and
    // counts references on no line of memory the other threads count on too.
    struct Held {
        std::uint64_t owner = 0;
        std::uint64_t changes = 0;
        std::shared_ptr<const std::shared_ptr<const Snapshot>> handle;
    };
    // One per thread, shared by all objects of this class, hence the owner check. Ids are not
    // reused, so a handle left by a destroyed object is not mistaken for that of a new one at the
    // same address.
    thread_local Held held;
    const auto in_force = [&]() -> std::shared_ptr<const Snapshot> {
        // Read before the snapshot is copied. If a change slips in between, the handle has the new
        // snapshot with the old count, and the next call merely copies once more. The other way
        // round, an old snapshot could pass as current.
        const std::uint64_t changes = changes_.load(std::memory_order_acquire);
        if (held.owner != id_ || held.changes != changes || !held.handle) {
            std::lock_guard lock(mutex_);
            // A new shared_ptr around the shared one has a reference count of its own, which is
            // what this thread's callers then use.
            held.handle = std::make_shared<const std::shared_ptr<const Snapshot>>(snapshot_);
            held.changes = changes;
            held.owner = id_;
        }
        // The aliasing constructor: the result points at the snapshot but counts on the handle,
        // which in turn keeps the snapshot alive.
        return {held.handle, held.handle->get()};
    };
    const std::int64_t refresh_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(refresh_).count();
    // The time is tested first, so reading_ is touched only when a read is due. exchange() returns
    // true to all but the caller that set the flag, and that one goes on to read.
    if (steady_ns() - read_at_.load(std::memory_order_acquire) < refresh_ns || reading_.exchange(true)) {
        return in_force();
    }
    // One caller reads; the others keep answering with the snapshot they have.
    std::shared_ptr<const Snapshot> fresh;
    try {
        // Asks for the number alone; the body is fetched only when it differs from the version
        // held.
        const auto newest = storage_.query("SELECT MAX(id) FROM content_versions", {});
        const std::int64_t id = newest.empty() ? 0 : number(newest[0][0]);
        std::int64_t have = 0;
        {
            std::lock_guard lock(mutex_);
            have = snapshot_->version;
        }
        if (id != have && id > 0) {
            if (auto v = version(storage_, id)) fresh = std::make_shared<Snapshot>(read(v->document, v->id));
        }
    } catch (const std::exception& e) {
        // After a failed read fresh stays empty, so the snapshot is left as it is.
        std::cerr << "kumori-server: content kept from before: " << e.what() << '\n';
    }
    {
        std::lock_guard lock(mutex_);
        if (fresh) {
            snapshot_ = std::move(fresh);
            // Counted under the same lock as the swap, so a thread that sees the new count also
            // gets the new snapshot.
            changes_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    // Set after failures too, so that a database that is away is asked once per interval and not
    // on each call. It comes before the flag is cleared; otherwise another caller could find the
    // read still due and start a second one.
    read_at_.store(steady_ns(), std::memory_order_release);
    reading_ = false;
    return in_force();
}

}  // namespace kumori::server
