// Random identifiers, token digests and constant-time comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kumori::server {

// Hex text of n bytes from the OpenSSL CSPRNG; throws std::runtime_error if it fails.
std::string random_hex(std::size_t bytes);

// Hex SHA-256 of the text.
std::string sha256_hex(std::string_view text);

// Equality that takes the same time wherever the texts differ (CRYPTO_memcmp).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kumori::server
