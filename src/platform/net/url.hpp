#pragma once
// Origins of web addresses, read by the same URL parser as the transport, so
// a check agrees with where a request really goes.
#include <optional>
#include <string>

namespace platform::net {

// "scheme://host:port" of an http or https address: scheme and host in lower
// case, the port always written (80 and 443 when the address names none).
// nullopt for anything else: another scheme, no host, not an address.
std::optional<std::string> urlOrigin(const std::string& url);

// Both addresses have an origin and it is the same one.
bool sameOrigin(const std::string& a, const std::string& b);

}  // namespace platform::net
