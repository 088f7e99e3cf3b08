#pragma once
// Reads the fields back out of a multipart body, for checking what was sent.
#include <map>
#include <string>

#include "platform/http.hpp"

namespace testing_support {

inline std::string headerValue(const platform::HttpRequest& req, const std::string& name) {
    for (const auto& [k, v] : req.headers)
        if (k == name) return v;
    return "";
}

inline std::map<std::string, std::string> multipartFields(const platform::HttpRequest& req) {
    std::map<std::string, std::string> out;
    const std::string type = headerValue(req, "Content-Type");
    const std::string key = "boundary=";
    auto at = type.find(key);
    if (at == std::string::npos) return out;
    const std::string delimiter = "--" + type.substr(at + key.size());
    const std::string& body = req.body;
    size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        size_t start = pos + delimiter.size();
        if (body.compare(start, 2, "--") == 0) break;
        size_t nameAt = body.find("name=\"", start);
        size_t nameEnd = body.find('"', nameAt + 6);
        size_t valueAt = body.find("\r\n\r\n", nameEnd) + 4;
        size_t next = body.find("\r\n" + delimiter, valueAt);
        size_t valueEnd = next;
        // Every field but the last ends in its own CR LF before the next boundary line.
        if (body.compare(next + 2 + delimiter.size(), 2, "--") != 0) {
            next = body.find(delimiter, valueAt);
            valueEnd = next - 2;
        }
        out[body.substr(nameAt + 6, nameEnd - nameAt - 6)] = body.substr(valueAt, valueEnd - valueAt);
        pos = body.find(delimiter, next);
    }
    return out;
}

}  // namespace testing_support
