/*
 * Turns a form body into name and value pairs in one forward pass. The boundary comes from the
 * content type; after each delimiter the part's header lines are read up to an empty one, and the
 * bytes from there to the next delimiter are the value. One parameter reader serves both the
 * content type and Content-Disposition. The first fault ends the read with an error and no fields,
 * so a caller never gets half a form. The UTF-8 check stands apart: reading a body does not run
 * it, so values come back as raw bytes.
 */
#include "multipart_reader.hpp"

#include <algorithm>
#include <cctype>

namespace kumori::server {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Header names and parameters are ASCII: no locale.
bool iequals(std::string_view a, std::string_view b) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parameters after a "type;" of a header value: key=token or key="quoted".
// Calls take(key, value) for each; false when the text is not such a list.
template <typename Take>
bool read_parameters(std::string_view s, Take take) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    // At the top of each round i stands at the start of a parameter, at a ';' or at the end, so an
    // empty list and a trailing ';' are both accepted.
    while (true) {
        skip_space();
        if (i >= s.size()) return true;
        if (s[i] == ';') {  // an empty parameter, as in "a;;b"
            ++i;
            continue;
        }
        const std::size_t eq = s.find('=', i);
        if (eq == std::string_view::npos) return false;
        const std::string_view key = trim(s.substr(i, eq - i));
        // The '=' is searched for across the whole rest, so a key without one runs into the next
        // parameter: "a;b=1" gives the key "a;b", which is refused here.
        if (key.empty() || key.find(';') != std::string_view::npos) return false;
        i = eq + 1;
        skip_space();
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                const char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash makes the next character literal, so a quote can stand inside a
                // quoted value. As the last character it is kept as it is, and the value then
                // fails as unclosed.
                if (c == '\\' && i < s.size()) {
                    value += s[i++];
                } else {
                    value += c;
                }
            }
            if (!closed) return false;
            skip_space();
            // After the closing quote only blanks may come before ';' or the end: name="a"b is
            // refused.
            if (i < s.size() && s[i] != ';') return false;
        } else {
            // Without another ';' find gives npos, and min brings it down to the end of the text.
            // An unquoted value may be empty.
            const std::size_t end = std::min(s.find(';', i), s.size());
            value = std::string(trim(s.substr(i, end - i)));
            i = end;
        }
        take(key, std::move(value));
        if (i < s.size()) ++i;  // the ';'
    }
}

MultipartResult refuse(const char* why) {
    MultipartResult r;
    r.error = why;
    return r;
}

// The field name of a "form-data; name=..." disposition, or nothing.
std::optional<std::string> disposition_name(std::string_view value) {
    const std::size_t semi = value.find(';');
    // Without a ';' semi is npos, and semi + 1 would wrap to 0 and read the type itself as
    // parameters, hence the return before that.
    if (!iequals(trim(value.substr(0, semi)), "form-data") || semi == std::string_view::npos) return std::nullopt;
    std::optional<std::string> name;
    const bool ok = read_parameters(value.substr(semi + 1), [&](std::string_view key, std::string v) {
        // The first name wins; other keys, such as filename, must still parse but are dropped.
        if (iequals(key, "name") && !name) name = std::move(v);
    });
    if (!ok || !name || name->empty()) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const std::size_t semi = content_type.find(';');
    if (!iequals(trim(content_type.substr(0, semi)), "multipart/form-data") || semi == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::string> boundary;
    const bool ok = read_parameters(content_type.substr(semi + 1), [&](std::string_view key, std::string v) {
        if (iequals(key, "boundary") && !boundary) boundary = std::move(v);
    });
    if (!ok || !boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
    // A quoted boundary can hold any byte, so control characters are refused here; a CR or LF
    // would otherwise become part of the delimiter searched for in the body.
    for (unsigned char c : *boundary) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    return boundary;
}

MultipartResult read_multipart(std::string_view content_type, std::string_view body) {
    const auto boundary = multipart_boundary(content_type);
    if (!boundary) return refuse("multipart form body expected");
    const std::string dash = "--" + *boundary;
    // The line break before a boundary belongs to the delimiter, so it is not added to the end of
    // the value.
    const std::string delimiter = std::string(kCrLf) + dash;

    // The first delimiter opens the body or a line; what comes before it is preamble.
    std::size_t pos = 0;
    if (body.substr(0, dash.size()) != dash) {
        pos = body.find(delimiter);
        if (pos == std::string_view::npos) return refuse("malformed multipart body: no boundary line");
        // Skips only the line break, so that pos stands on the dashes in both cases and the step
        // below fits both.
        pos += kCrLf.size();
    }
    pos += dash.size();

    MultipartResult r;
    // pos follows a match here, so it is at most body.size() and substr cannot throw. A body that
    // stops right after a delimiter gives an empty text, which is neither "--" nor a line break,
    // and is refused. What follows the closing "--" is ignored.
    while (true) {
        // After a delimiter: "--" closes the body (an empty form closes at once), else a part follows.
        if (body.substr(pos, 2) == "--") break;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != kCrLf) return refuse("malformed multipart body: a boundary line with more on it");
        pos += 2;

        std::optional<std::string> name;
        bool disposition = false;
        while (true) {
            const std::size_t eol = body.find(kCrLf, pos);
            if (eol == std::string_view::npos) return refuse("malformed multipart body: part headers never end");
            const std::string_view line = body.substr(pos, eol - pos);
            pos = eol + 2;
            if (line.empty()) break;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos || trim(line.substr(0, colon)).empty()) {
                return refuse("malformed multipart body: a part header without a name");
            }
            if (!iequals(trim(line.substr(0, colon)), "Content-Disposition")) continue;
            // Kept apart from name, because a disposition without a usable name leaves name empty
            // and a second one must still be refused.
            if (disposition) return refuse("malformed multipart body: two Content-Disposition headers in one part");
            disposition = true;
            name = disposition_name(trim(line.substr(colon + 1)));
        }
        if (!name) return refuse("malformed multipart body: a part without a form-data field name");

        // The search starts just after the empty line, so a delimiter found right at pos gives an
        // empty value.
        const std::size_t end = body.find(delimiter, pos);
        if (end == std::string_view::npos) return refuse("malformed multipart body: never closed");
        r.fields.emplace_back(std::move(*name), std::string(body.substr(pos, end - pos)));
        pos = end + delimiter.size();
    }
    r.ok = true;
    return r;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        // C0 and C1 are left out because they could only begin overlong forms of characters below
        // 0x80. n counts the bytes after the lead byte.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        // The difference still includes the lead byte, so n + 1 bytes are needed: E3 81 at the end
        // leaves 2 with n = 2 and fails. This keeps text[i + k] in range below.
        if (text.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            // Only the second byte has the narrowed range. ED A0 80 would be U+D800, and fails
            // because A0 is above 9F.
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace kumori::server
