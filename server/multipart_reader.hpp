// Reads a multipart/form-data body into its fields: the app's bodies (a blank-line
// preamble, no CR LF after the last value, no part at all for an empty form) and
// what curl or a browser writes. A pure function of its two texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kumori::server {

struct MultipartResult {
    bool ok = false;
    std::string error;                                        // why the body was refused, when not ok
    std::vector<std::pair<std::string, std::string>> fields;  // name and value, in body order
};

// The boundary of a "multipart/form-data; boundary=..." type (1 to 70 characters), else nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The fields of a body sent with that Content-Type. Every part must carry a form-data
// Content-Disposition with a non-empty name; a file part's content is its field's value.
MultipartResult read_multipart(std::string_view content_type, std::string_view body);

// Whether text is well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace kumori::server
