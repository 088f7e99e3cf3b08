// Digests of the files interface, by OpenSSL.
#include "platform/files.hpp"

#include <openssl/evp.h>

namespace platform {

namespace {

// Returns two lowercase hex digits per digest byte, so a 32-byte digest gives 64 characters. A
// failure in EVP_Digest gives an empty string, which callers must tell from a result.
std::string digestHex(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return "";
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first: byte 0x3a gives '3', then 'a'.
        s += hex[out[i] >> 4];
        s += hex[out[i] & 0xf];
    }
    return s;
}

}  // namespace

std::string sha1Hex(const std::string& data) { return digestHex(EVP_sha1(), data); }
std::string sha256Hex(const std::string& data) { return digestHex(EVP_sha256(), data); }

}  // namespace platform
