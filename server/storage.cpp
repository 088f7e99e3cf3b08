#include "storage.hpp"

namespace kumori::server {

Rows Storage::read_rows(const char* sql, const std::vector<std::int64_t>& args) {
    const std::vector<SqlValue> params(args.begin(), args.end());
    Rows rows;
    for (SqlRow& r : query(sql, params)) {
        std::vector<std::string> row;
        row.reserve(r.size());
        for (auto& field : r) row.push_back(field ? std::move(*field) : std::string());
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kumori::server
