// What the console keeps in the game's database: operator accounts, their sessions and the audit log.
#pragma once

#include "storage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kumori::server {

// viewer reads, support also acts on players, editor reads and changes content, owner does all and manages
// the accounts.
enum class AdminRole { viewer, support, editor, owner };
enum class AdminPermission { read, players, content, accounts };

std::optional<AdminRole> admin_role(std::string_view name);
const char* admin_role_name(AdminRole role);
bool admin_allows(AdminRole role, AdminPermission need);

// Operator names: 1 to 64 of letters, digits, '_', '.', '-'.
bool admin_name_ok(std::string_view name);

struct AdminAccount {
    std::string name;
    AdminRole role = AdminRole::viewer;
    std::string password_hash;
    std::int64_t created_at = 0;
};

struct AdminSessionRow {
    std::string name;
    std::int64_t created_at = 0;
    std::int64_t seen_at = 0;
};

struct AuditEntry {
    std::int64_t id = 0;
    std::int64_t at = 0;
    std::string operator_name;
    std::string action;
    std::string target;
    std::optional<std::string> old_value;  // JSON text, or nothing
    std::optional<std::string> new_value;
};

struct AuditFilter {
    std::string operator_name;   // empty: any
    std::string action;          // empty: any
    std::string target;          // empty: any; else the target starts with it
    std::int64_t before_id = 0;  // above 0: only older entries (paging)
    std::int64_t limit = 50;
};

class AdminData {
public:
    explicit AdminData(Storage& storage) : storage_(storage) {}

    // False when the name is taken.
    bool add_account(const std::string& name, AdminRole role, const std::string& password_hash);
    // Ends the account's sessions too. False when there is no such account.
    bool remove_account(const std::string& name);
    std::vector<AdminAccount> accounts();
    std::optional<AdminAccount> account(const std::string& name);

    // Sessions are kept by the SHA-256 of their id; the id itself is only ever in the operator's cookie.
    void create_session(const std::string& id_hash, const std::string& name, std::int64_t now);
    std::optional<AdminSessionRow> session(const std::string& id_hash);
    void touch_session(const std::string& id_hash, std::int64_t now);
    void end_session(const std::string& id_hash);
    // Drops the sessions idle since idle_before or started before started_before.
    void end_stale_sessions(std::int64_t idle_before, std::int64_t started_before);

    // Appends one entry; entries are never changed or removed.
    void audit(const std::string& operator_name, const std::string& action, const std::string& target,
               const std::optional<std::string>& old_value, const std::optional<std::string>& new_value);
    // Newest first.
    std::vector<AuditEntry> audit_log(const AuditFilter& filter);

    Storage& storage() { return storage_; }

private:
    Storage& storage_;
};

std::int64_t unix_now();

}  // namespace kumori::server
