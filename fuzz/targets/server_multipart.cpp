// The server's multipart reader. Input: the Content-Type value, a line feed, then the body.
#include "multipart_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view type = input.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const auto r = kumori::server::read_multipart(type, body);
    // What it reads out is part of the body: never more bytes, never a nameless field.
    std::size_t total = 0;
    for (const auto& [name, value] : r.fields) {
        if (name.empty()) std::abort();
        total += value.size();
    }
    if (total > body.size()) std::abort();
    if (r.ok != r.error.empty()) std::abort();
    if (!r.ok && !r.fields.empty()) std::abort();
    return 0;
}
