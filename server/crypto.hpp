// Random identifiers, token digests, password hashes and constant-time comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kumori::server {

// Hex text of n bytes from the OpenSSL CSPRNG; throws std::runtime_error if it fails.
std::string random_hex(std::size_t bytes);

// Hex SHA-256 of the text.
std::string sha256_hex(std::string_view text);

// `length` characters drawn uniformly from `alphabet` (at most 256 distinct characters) with the CSPRNG.
std::string random_code(std::size_t length, std::string_view alphabet);

// An Argon2id hash of the password in libsodium's text form (salt and costs inside), at the interactive costs
// unless given; throws std::runtime_error when the memory cannot be had.
struct PasswordCost {
    unsigned long long passes;
    std::size_t memory_bytes;
};
PasswordCost interactive_password_cost();
std::string password_hash(std::string_view password, PasswordCost cost = interactive_password_cost());
// True when the password is the one the hash was made from (in constant time).
bool password_matches(const std::string& hash, std::string_view password);

// Equality that takes the same time wherever the texts differ (CRYPTO_memcmp).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kumori::server
