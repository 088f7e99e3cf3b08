/*
 * Builds a multipart/form-data body and the headers that go with it. addField turns each value
 * into text and keeps the fields in order; getBody joins them between boundary lines and records
 * the content type and length, which is why getHeaders fails a check before it. The boundary is
 * fixed when the form is constructed.
 */
#include "Module/network/multipart.hpp"

#include <cmath>
#include <cstdio>

#include "Module/assert.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace kumori {

namespace {

const char* const kCrLf = "\r\n";

// Seeded from the program's generator and clocks, so tests can pin it.
std::string makeBoundary() {
    auto& clock = platform::Clock::get();
    std::string seed = "MultipartFormData";
    // This draw comes from the generator the whole program shares, so a form built without a
    // boundary shifts later draws.
    seed += std::to_string(platform::Random::get().bits());
    seed += std::to_string(clock.wallSeconds());
    seed += MultipartFormData::formatNumber(clock.monotonicMs() / 1000.0);
    return "MPFD-" + platform::sha1Hex(seed);
}

// Drops whole CR LF pairs only; a lone CR or LF stays: "a\r\nb\nc" gives "ab\nc".
std::string removeCrLfPairs(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string dispositionPart(const std::string& boundary, const std::string& name) {
    return "--" + boundary + kCrLf + "Content-Disposition: form-data; name=\"" + name + "\"" + kCrLf + kCrLf;
}

}  // namespace

MultipartFormData::MultipartFormData() : boundary_(makeBoundary()) { headers_.emplace_back("MIME-Version", "1.0"); }

MultipartFormData::MultipartFormData(std::string boundary) : boundary_(std::move(boundary)) {
    headers_.emplace_back("MIME-Version", "1.0");
}

void MultipartFormData::addField(const std::string& name, const nlohmann::json& value) {
    elements_.push_back({name, valueText(value)});
}

std::string MultipartFormData::getBody() {
    std::string body = normalizeLineBreaks("\r\n\r\n");
    for (size_t i = 0; i < elements_.size(); ++i) {
        const Element& e = elements_[i];
        // Every field but the last ends with its own line break. The last leaves that to the
        // closing boundary and loses the CR LF pairs inside its value: "a\r\nb" is sent unchanged
        // in an earlier field but as "ab" in the last one.
        if (i + 1 < elements_.size())
            body += normalizeLineBreaks(dispositionPart(boundary_, e.name) + e.value + kCrLf);
        else
            body += normalizeLineBreaks(dispositionPart(boundary_, e.name) + removeCrLfPairs(e.value));
    }
    body += normalizeLineBreaks(std::string(kCrLf) + "--" + boundary_ + "--" + kCrLf);
    setHeader("Content-Type", "multipart/form-data; boundary=" + boundary_);
    // Counted in bytes after the line breaks were normalised, since lone breaks grow from one byte
    // to two.
    setHeader("Content-Length", std::to_string(body.size()));
    return body;
}

const HeaderList& MultipartFormData::getHeaders() const {
    bool type = false, length = false;
    for (const auto& [k, v] : headers_) {
        type = type || k == "Content-Type";
        length = length || k == "Content-Length";
    }
    check(type && length, "Fatal error : getHeaders before getBody");
    return headers_;
}

void MultipartFormData::setHeader(const std::string& name, const std::string& value) {
    // Replacing in place keeps one entry per name, so calling getBody again updates the headers
    // instead of doubling them. Names are compared with their case.
    for (auto& h : headers_) {
        if (h.first == name) {
            h.second = value;
            return;
        }
    }
    headers_.emplace_back(name, value);
}

// Pairs are taken from the left: "\n\r\n" is the pair LF CR and then a single LF, so it gives two
// breaks.
std::string MultipartFormData::normalizeLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        // A mixed pair counts as one break; two equal characters are two.
        if (i + 1 < text.size()) {
            char n = text[i + 1];
            if ((n == '\r' || n == '\n') && n != c) ++i;
        }
        out += kCrLf;
    }
    return out;
}

// With 14 digits, 3.0 gives "3", 0.1 + 0.2 gives "0.3", and 1e14 already turns to "1e+14".
std::string MultipartFormData::formatNumber(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
}

std::string MultipartFormData::valueText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Integers must be caught before is_number(), which accepts them too: as a double,
    // 123456789012345678 would be sent as "1.2345678901235e+17". The unsigned branch keeps values
    // above the int64_t range.
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                          : std::to_string(value.get<int64_t>());
    }
    if (value.is_number()) return formatNumber(value.get<double>());
    // Without this line dump() would send the word "null".
    if (value.is_null()) return "";
    return value.dump();
}

}  // namespace kumori
