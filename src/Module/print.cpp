// The debug print: silent unless the debug switch was on when it was set up.
#include <cstdio>
#include <string>

#include "Module/globals.hpp"
#include "Module/library.hpp"

namespace kumori {

namespace {

// Off until initDebugPrint has run, so prints before that are dropped.
bool& enabled() {
    static bool on = false;
    return on;
}

// "src/Module/popup.cpp" gives "popup.cpp"; a path without a slash stays whole.
std::string fileName(const SourceLocation& loc) {
    std::string f = loc.file_name();
    size_t slash = f.rfind('/');
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

std::string head(const SourceLocation& loc) { return fileName(loc) + ":" + std::to_string(loc.line()) + ":"; }

// A value as the game prints it: text without quotes, numbers plainly.
std::string asText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "nil";
    // dump() would write 1.0 as "1.0"; this gives "1".
    if (v.is_number_float()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.14g", v.get<double>());
        return buf;
    }
    return v.dump();
}

// Standard error: standard output belongs to the headless driver's answers.
void emit(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Calls itself for nested values, three spaces deeper each time: {"a": {"b": 1}} prints "a", "{",
// an indented "b: 1" and "}", every line led by the prefix.
void printEntries(const nlohmann::json& record, const std::string& prefix) {
    auto entry = [&](const std::string& key, const nlohmann::json& value) {
        if (value.is_object() || value.is_array()) {
            emit(prefix + key);
            emit(prefix + "{");
            printEntries(value, prefix + "   ");
            emit(prefix + "}");
        } else {
            emit(prefix + key + ": " + asText(value));
        }
    };
    if (record.is_array()) {
        // Array entries are numbered from 1.
        for (size_t i = 0; i < record.size(); ++i) entry(std::to_string(i + 1), record[i]);
    } else {
        for (const auto& [key, value] : record.items()) entry(key, value);
    }
}

}  // namespace

// Copies the switch: a later change of isDebug has no effect until this runs again.
void initDebugPrint() { enabled() = globals().isDebug; }

void debugPrintLine(const std::vector<std::string>& args, SourceLocation loc) {
    if (!enabled()) return;
    std::string line = head(loc);
    // The line has nine columns, each led by a tab: missing arguments leave theirs empty, and a
    // tenth argument is dropped.
    for (size_t i = 0; i < 9; ++i) {
        line += '\t';
        if (i < args.size()) line += args[i];
    }
    emit(line);
}

void debugPrintRecord(const nlohmann::json& record, SourceLocation loc) {
    if (!enabled()) return;
    // A plain value has no entries to walk, so it goes out as the first column of an ordinary
    // line.
    if (!record.is_object() && !record.is_array()) {
        debugPrintLine({asText(record)}, loc);
        return;
    }
    emit(head(loc));
    printEntries(record, "### ");
}

}  // namespace kumori
