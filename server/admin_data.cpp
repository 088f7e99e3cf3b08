/*
 * Maps operator roles to stored names and permissions, and runs the SQL behind the accounts, their
 * sessions and the audit log. Every AdminData method goes straight to the Storage it was given and
 * caches nothing, so a removed account or an ended session is gone at the next lookup. Writes go
 * through transact, whose empty answer means that they were refused: the account methods turn that
 * into false, while create_session and audit throw. Columns come back as optional text and become
 * numbers and roles here; times are unix seconds.
 */
#include "admin_data.hpp"

#include <ctime>
#include <stdexcept>

namespace kumori::server {

namespace {

// These texts are what the role column holds, so changing one makes the accounts already stored
// under it read as viewer.
constexpr std::pair<AdminRole, const char*> kRoles[] = {
    {AdminRole::viewer, "viewer"},
    {AdminRole::support, "support"},
    {AdminRole::editor, "editor"},
    {AdminRole::owner, "owner"},
};

// NULL counts as 0. std::stoll throws on text that does not start with a number, so this suits
// integer columns only.
std::int64_t number(const std::optional<std::string>& text) { return text ? std::stoll(*text) : 0; }

}  // namespace

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The match is exact, case included: "Owner" gives nothing. The caller picks the fallback.
std::optional<AdminRole> admin_role(std::string_view name) {
    for (const auto& [role, text] : kRoles) {
        if (name == text) return role;
    }
    return std::nullopt;
}

const char* admin_role_name(AdminRole role) {
    for (const auto& [r, text] : kRoles) {
        if (r == role) return text;
    }
    return "viewer";
}

// The roles are no ladder: support and editor each hold a permission the other lacks, so comparing
// enum values would be wrong. The return after the switch refuses a value that no case names.
bool admin_allows(AdminRole role, AdminPermission need) {
    switch (need) {
        case AdminPermission::read:
            return true;
        case AdminPermission::players:
            return role == AdminRole::support || role == AdminRole::owner;
        case AdminPermission::content:
            return role == AdminRole::editor || role == AdminRole::owner;
        case AdminPermission::accounts:
            return role == AdminRole::owner;
    }
    return false;
}

bool admin_name_ok(std::string_view name) {
    return !name.empty() && name.size() <= 64 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
               std::string_view::npos;
}

bool AdminData::add_account(const std::string& name, AdminRole role, const std::string& password_hash) {
    return storage_
        .transact({{"INSERT INTO admin_accounts (name, role, password_hash, created_at) VALUES ($1, $2, $3, $4)",
                    {name, std::string(admin_role_name(role)), password_hash, unix_now()}}})
        .has_value();
}

// Both deletes are one transaction. Only the second carries the flag that makes a statement
// touching no row fail, since an account without sessions is normal but a missing account must
// answer false.
bool AdminData::remove_account(const std::string& name) {
    return storage_
        .transact({{"DELETE FROM admin_sessions WHERE name = $1", {name}},
                   {"DELETE FROM admin_accounts WHERE name = $1", {name}, true}})
        .has_value();
}

std::vector<AdminAccount> AdminData::accounts() {
    std::vector<AdminAccount> out;
    for (const SqlRow& r :
         storage_.query("SELECT name, role, password_hash, created_at FROM admin_accounts ORDER BY name", {})) {
        out.push_back({r[0].value_or(""), admin_role(r[1].value_or("")).value_or(AdminRole::viewer), r[2].value_or(""),
                       number(r[3])});
    }
    return out;
}

std::optional<AdminAccount> AdminData::account(const std::string& name) {
    const auto rows =
        storage_.query("SELECT name, role, password_hash, created_at FROM admin_accounts WHERE name = $1", {name});
    if (rows.empty()) return std::nullopt;
    const SqlRow& r = rows[0];
    // An account whose role this build does not know reads nothing more than a viewer.
    return AdminAccount{r[0].value_or(""), admin_role(r[1].value_or("")).value_or(AdminRole::viewer), r[2].value_or(""),
                        number(r[3])};
}

// $3 fills both times, so a new session counts as seen at the moment it starts.
void AdminData::create_session(const std::string& id_hash, const std::string& name, std::int64_t now) {
    if (!storage_.transact({{"INSERT INTO admin_sessions (id_hash, name, created_at, seen_at) VALUES ($1, $2, $3, $3)",
                             {id_hash, name, now}}})) {
        throw std::runtime_error("session id collision");
    }
}

std::optional<AdminSessionRow> AdminData::session(const std::string& id_hash) {
    const auto rows =
        storage_.query("SELECT name, created_at, seen_at FROM admin_sessions WHERE id_hash = $1", {id_hash});
    if (rows.empty()) return std::nullopt;
    return AdminSessionRow{rows[0][0].value_or(""), number(rows[0][1]), number(rows[0][2])};
}

// An id with no session updates nothing and raises no error.
void AdminData::touch_session(const std::string& id_hash, std::int64_t now) {
    storage_.transact({{"UPDATE admin_sessions SET seen_at = $2 WHERE id_hash = $1", {id_hash, now}}});
}

void AdminData::end_session(const std::string& id_hash) {
    storage_.transact({{"DELETE FROM admin_sessions WHERE id_hash = $1", {id_hash}}});
}

// Either limit alone ends a session. With idle_before 1000 and started_before 500, one seen at
// 1200 but created at 400 still goes.
void AdminData::end_stale_sessions(std::int64_t idle_before, std::int64_t started_before) {
    storage_.transact(
        {{"DELETE FROM admin_sessions WHERE seen_at < $1 OR created_at < $2", {idle_before, started_before}}});
}

void AdminData::audit(const std::string& operator_name, const std::string& action, const std::string& target,
                      const std::optional<std::string>& old_value, const std::optional<std::string>& new_value) {
    // NULL stays NULL: a value that was not there differs from an empty one.
    const char* sql =
        old_value && new_value ? "INSERT INTO admin_audit (created_at, operator, action, target, old_value, new_value)"
                                 " VALUES ($1, $2, $3, $4, $5, $6)"
        : old_value            ? "INSERT INTO admin_audit (created_at, operator, action, target, old_value)"
                                 " VALUES ($1, $2, $3, $4, $5)"
        : new_value            ? "INSERT INTO admin_audit (created_at, operator, action, target, new_value)"
                                 " VALUES ($1, $2, $3, $4, $5)"
                    : "INSERT INTO admin_audit (created_at, operator, action, target) VALUES ($1, $2, $3, $4)";
    // The order must follow the placeholders: $5 is the old value when there is one, otherwise the
    // new value.
    std::vector<SqlValue> params{unix_now(), operator_name, action, target};
    if (old_value) params.emplace_back(*old_value);
    if (new_value) params.emplace_back(*new_value);
    if (!storage_.transact({{sql, std::move(params)}})) throw std::runtime_error("the audit entry was refused");
}

std::vector<AuditEntry> AdminData::audit_log(const AuditFilter& f) {
    // Out-of-range limits are pulled in, not refused: 0 becomes 1 and 9999 becomes 500.
    const std::int64_t limit = f.limit < 1 ? 1 : (f.limit > 500 ? 500 : f.limit);
    std::vector<AuditEntry> out;
    // An empty text or a 0 switches its condition off. The target is compared by prefix with
    // substr and not LIKE, so '%' and '_' in it stay ordinary characters: "player/" matches
    // "player/abc" on its first 7. before_id is exclusive, so passing the last id shown continues
    // without repeating it.
    for (const SqlRow& r :
         storage_.query("SELECT id, created_at, operator, action, target, old_value, new_value FROM admin_audit"
                        " WHERE ($1 = '' OR operator = $1) AND ($2 = '' OR action = $2)"
                        " AND ($3 = '' OR substr(target, 1, length($3)) = $3)"
                        " AND (CAST($4 AS BIGINT) = 0 OR id < CAST($4 AS BIGINT))"
                        " ORDER BY id DESC LIMIT CAST($5 AS BIGINT)",
                        {f.operator_name, f.action, f.target, f.before_id, limit})) {
        out.push_back(
            {number(r[0]), number(r[1]), r[2].value_or(""), r[3].value_or(""), r[4].value_or(""), r[5], r[6]});
    }
    return out;
}

}  // namespace kumori::server
