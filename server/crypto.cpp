/*
 * Makes random text and SHA-256 digests with OpenSSL, hashes and checks passwords with libsodium,
 * and compares secrets. Random bytes and digests both leave through to_hex, as lowercase text
 * twice their length. The password functions pass through sodium_ready first, so callers need no
 * start-up step.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace kumori::server {

namespace {

std::string to_hex(const unsigned char* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        // High half first: byte 0x3f becomes "3", then "f".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
    return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (bytes > 0 && RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return to_hex(buf.data(), buf.size());
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Fetched once: naming the digest on each call looks it up again under the library's lock.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!sha256 || EVP_Digest(text.data(), text.size(), digest, &len, sha256, nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return to_hex(digest, len);
}

std::string random_code(std::size_t length, std::string_view alphabet) {
    // An empty alphabet would divide by zero below; one of 300 would make limit 0, so every byte
    // would be skipped and the loop would never end.
    if (alphabet.empty() || alphabet.size() > 256) throw std::runtime_error("random_code: bad alphabet");
    // Bytes at or past the largest multiple of the alphabet's size are drawn again, so every character is as likely.
    const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
    std::string out;
    out.reserve(length);
    unsigned char buf[64];
    while (out.size() < length) {
        if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("RAND_bytes failed");
        for (unsigned char b : buf) {
            // With 62 characters limit is 248: byte 247 picks index 61, while 248 to 255 are
            // skipped.
            if (b >= limit) continue;
            out += alphabet[b % alphabet.size()];
            if (out.size() == length) break;
        }
    }
    return out;
}

namespace {
void sodium_ready() {
    // Runs once, even with several threads calling; sodium_init gives 1 when already started,
    // hence >= 0. A failure is remembered, so later calls throw too.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not start");
}
}  // namespace

PasswordCost interactive_password_cost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

std::string password_hash(std::string_view password, PasswordCost cost) {
    sodium_ready();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.passes, cost.memory_bytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("password hash: out of memory");
    }
    return out;
}

bool password_matches(const std::string& hash, std::string_view password) {
    sodium_ready();
    // Salt and costs come from the hash text itself, so hashes made at other costs still verify. A
    // malformed hash gives false, not an exception.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The lengths of our tokens are public; only the contents must not leak.
    if (a.size() != b.size()) return false;
    // Two empty texts are equal, so consume_without_spending has to refuse an empty stored token
    // separately.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kumori::server
