/*
 * Picks the backend from the prefix of the database string and masks passwords in such a string
 * for printing; both go by the same prefix test.
 */
#include "storage_factory.hpp"

#include "pg_storage.hpp"
#include "sqlite_storage.hpp"

namespace kumori::server {

bool is_database_uri(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string printable_database(const std::string& db) {
    if (!is_database_uri(db)) return db;
    std::string out = db;
    const std::size_t start = out.find("://") + 3;
    const std::size_t end = out.find_first_of("/?", start);
    const std::size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    // Searching on from key + 1 passes the match just masked, so the loop ends.
    for (std::size_t key = out.find("password="); key != std::string::npos; key = out.find("password=", key + 1)) {
        const std::size_t value = key + 9;
        const std::size_t amp = out.find('&', value);
        out.replace(value, (amp == std::string::npos ? out.size() : amp) - value, "***");
    }
    return out;
}

std::unique_ptr<Storage> open_storage(const std::string& db, const DatabaseSettings& settings) {
    if (is_database_uri(db)) return std::make_unique<PgStorage>(db, settings);
    return std::make_unique<SqliteStorage>(db);
}

}  // namespace kumori::server
