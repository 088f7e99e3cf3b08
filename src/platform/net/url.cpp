#include "platform/net/url.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace platform::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Gives one part of a parsed address in lower case, or nullopt when it is absent. curl allocates
// the text, so curl_free has to release it.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, TextDeleter> owned(raw);
    std::string out = raw;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<std::string> urlOrigin(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    // c_str() would end at an embedded NUL, and curl would judge a shorter address than the one
    // given.
    if (!u || url.find('\0') != std::string::npos) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    auto host = part(u.get(), CURLUPART_HOST);
    auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !port) return std::nullopt;
    return *scheme + "://" + *host + ":" + *port;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    auto oa = urlOrigin(a);
    // Two unreadable addresses both give nullopt and would compare equal, so oa is checked first.
    return oa && oa == urlOrigin(b);
}

}  // namespace platform::net
