// Digests of the files interface, by js-sha1 and js-sha256 (loaded by the page).
#include <emscripten.h>

#include <string>

#include "platform/files.hpp"

namespace platform {

namespace {

// clang-format off
EM_JS(char*, kumori_digest_hex, (int kind, const unsigned char* data, int size), {
    var fn = kind == 1 ? globalThis.sha1 : globalThis.sha256;
    var hex = fn ? fn.hex(HEAPU8.subarray(data, data + size)) : "";
    var n = lengthBytesUTF8(hex) + 1;
    var out = _malloc(n);
    stringToUTF8(hex, out, n);
    return out;
});
// clang-format on

std::string digest(int kind, const std::string& data) {
    char* hex =
        kumori_digest_hex(kind, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    std::string out = hex ? hex : "";
    std::free(hex);
    return out;
}

}  // namespace

std::string sha1Hex(const std::string& data) { return digest(1, data); }
std::string sha256Hex(const std::string& data) { return digest(256, data); }

}  // namespace platform
