// Opens the storage a --db value names: a postgresql:// (or postgres://) URI
// selects PostgreSQL, anything else is an SQLite file.
#pragma once

#include "storage.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kumori::server {

// Connection pool of a database server (PostgreSQL); SQLite ignores them.
struct DatabaseSettings {
    std::size_t pool_size = 16;          // connections one process keeps open at most
    std::int64_t pool_wait_ms = 5000;    // how long a call waits for a free connection
    std::int64_t connect_timeout_s = 5;  // per connection attempt, unless the URI sets connect_timeout
    std::int64_t statement_timeout_ms = 10000;
};

bool is_database_uri(const std::string& db);

// The --db value as it may be printed: a URI loses its password.
std::string printable_database(const std::string& db);

// Throws std::runtime_error when the storage cannot be opened (the message never holds a password).
std::unique_ptr<Storage> open_storage(const std::string& db, const DatabaseSettings& settings = {});

}  // namespace kumori::server
