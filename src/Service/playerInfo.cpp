/*
 * Keeps the player record as one JSON object in memory and mirrors it to a text file. setAll()
 * rebuilds the known fields from a table of kinds and defaults, while set() stores a single value
 * as given; both end in reload(), which saves first and then sends the event. restart() and
 * reset() work on the object directly and send none. A WriteHold delays only the file write, so
 * memory and listeners stay current while it lives.
 */
#include "Service/playerInfo.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <limits>

#include "Module/assert.hpp"
#include "Module/events.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/record_keys.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

enum class Kind { Copy, Number };

struct Field {
    const char* name;
    Kind kind;
    // For a Number field this also replaces a value that is present but does not convert.
    std::optional<double> fallback;  // nullopt: left out when missing
};

// The record's fields in the order setAll fills them.
const Field kFields[] = {
    {recordKey::beganTime, Kind::Copy, std::nullopt},
    {recordKey::loginTime, Kind::Number, 0},
    {recordKey::cachedLevel, Kind::Number, std::nullopt},
    {recordKey::strength, Kind::Number, std::nullopt},
    {recordKey::strengthLimit, Kind::Number, 20},
    {recordKey::experience, Kind::Number, std::nullopt},
    {recordKey::experienceLimit, Kind::Number, 20},
    {recordKey::potion, Kind::Number, std::nullopt},
    {recordKey::potionLimit, Kind::Number, 20},
    {recordKey::recoveryTime, Kind::Number, std::nullopt},
    {recordKey::storyPhase, Kind::Number, 1},
    {recordKey::prologue, Kind::Number, 0},
    {recordKey::epilogue, Kind::Number, 0},
    {recordKey::twitter, Kind::Number, 0},
    {recordKey::review, Kind::Number, 0},
    {recordKey::tutorial, Kind::Number, 0},
    {recordKey::loginNum, Kind::Number, 0},
    {recordKey::level, Kind::Number, 1},
    {recordKey::lap, Kind::Number, 1},
    {recordKey::shareDate, Kind::Number, 0},
    {recordKey::isShare, Kind::Number, 1},
    {recordKey::isFever, Kind::Number, 0},
    {recordKey::fevering, Kind::Number, 0},
    {recordKey::shareing, Kind::Number, 0},
    {recordKey::feverTime, Kind::Number, 0},
    {recordKey::feverShare, Kind::Number, 0},
    {recordKey::chargeDiff, Kind::Number, 3600},
    {recordKey::chargeShare, Kind::Number, 0},
};

// Surrounding spaces are dropped, and then the whole text has to be one finite number: "12abc"
// fails because the parse stops early, "1e999" because it overflows to infinity.
std::optional<double> parseNumber(std::string s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
    if (s.empty()) return std::nullopt;
    // No "inf", "nan" or other words strtod would take.
    for (char c : s) {
        if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E' && c != 'x' && c != 'X' &&
            !std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    size_t sign = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    double v;
    // Hexadecimal is read as a whole number after the sign and prefix, so "-0x10" gives -16. A
    // bare "0x" is too short for this branch; strtod then stops at the x and the end check below
    // refuses it.
    if (s.size() > sign + 2 && s[sign] == '0' && (s[sign + 1] == 'x' || s[sign + 1] == 'X')) {
        unsigned long long h = std::strtoull(begin + sign + 2, &end, 16);
        if (end == begin + sign + 2) return std::nullopt;
        v = static_cast<double>(h);
        if (s[0] == '-') v = -v;
    } else {
        v = std::strtod(begin, &end);
    }
    if (end != begin + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> toNumber(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return parseNumber(v.get<std::string>());
    return std::nullopt;
}

std::optional<int> toInt(const nlohmann::json& v) {
    auto n = toNumber(v);
    if (!n) return std::nullopt;
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // Clamping comes before the cast because converting a double outside int's range is undefined.
    // The cast cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<int>(std::clamp(*n, lo, hi));
}

bool isOn(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    // Numeric text is settled here, so "0" is off before the word test. Words match in any letter
    // case but are not trimmed: " 1 " is on, " on " is off.
    if (auto n = toNumber(v)) return *n != 0;
    if (!v.is_string()) return false;
    std::string t = v.get<std::string>();
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "true" || t == "yes" || t == "on";
}

double requireNumber(const nlohmann::json& v, const char* message) {
    auto n = toNumber(v);
    check(n.has_value(), message);
    return *n;
}

nlohmann::json numberJson(double v) {
    // Below 9.0e15 a double holds whole numbers exactly and they fit int64_t, so the cast loses
    // nothing. Larger or fractional values stay floating point.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<int64_t>(v);
    return v;
}

nlohmann::json& playerInfoData() {
    static nlohmann::json data = nlohmann::json::object();
    return data;
}

void PlayerInfo::set(const std::string& key, const nlohmann::json& value) {
    check(!key.empty(), "Fatal error : not found key");
    check(!value.is_null(), "Fatal error : not found value");
    auto& d = playerInfoData();
    if (!d.is_object()) d = nlohmann::json::object();
    d[key] = value;
    reload();
}

// Data that is not an object counts as one without fields, so each field falls back to its default
// or is removed.
void PlayerInfo::setAll(const nlohmann::json& data) {
    check(!data.is_null(), "Fatal error : not found data");
    auto& d = playerInfoData();
    if (!d.is_object()) d = nlohmann::json::object();
    const bool record = data.is_object();
    for (const Field& f : kFields) {
        const nlohmann::json* given = nullptr;
        if (record) {
            auto it = data.find(f.name);
            if (it != data.end() && !it->is_null()) given = &*it;
        }
        if (f.kind == Kind::Copy) {
            if (given)
                d[f.name] = *given;
            else
                d.erase(f.name);
            continue;
        }
        // Text that spells a number is stored as a number. One that does not convert is treated
        // like a missing one: "abc" for chargeDiff becomes 3600, and for potion, which has no
        // default, the field is erased.
        std::optional<double> n = given ? toNumber(*given) : std::nullopt;
        if (!n) n = f.fallback;
        if (n)
            d[f.name] = numberJson(*n);
        else
            d.erase(f.name);
    }
    reload();
}

void PlayerInfo::reload() {
    save();
    dispatchEvent({{"name", event::playerInfoReload}, {"data", playerInfoData()}});
}

// On an empty record setAll() puts in the defaults and comes back here through reload(). The
// record is no longer empty then, so the nested call does the writing and the recursion ends after
// one round.
std::optional<int> PlayerInfo::save() {
    const auto& d = playerInfoData();
    if (d.is_null()) return -1;
    if (d.empty()) {
        setAll(nlohmann::json::object());
        return std::nullopt;
    }
    std::string text = d.dump();
    if (text.empty() || text == "[]") return std::nullopt;
    write(text);
    return 0;
}

// Under a hold the text itself is dropped and only the need to write is remembered; the last
// hold's end makes fresh text from the record as it is by then.
void PlayerInfo::write(const std::string& text) {
    if (holds_ > 0) {
        heldWrite_ = true;
        return;
    }
    writeText(kFile, text);
}

PlayerInfo::WriteHold::WriteHold() { ++playerInfo().holds_; }

PlayerInfo::WriteHold::~WriteHold() {
    PlayerInfo& p = playerInfo();
    // With two nested holds the inner one lowers the count from 2 to 1 and returns; the outer one
    // reaches 0 and goes on. The first test keeps the count from going negative when
    // resetPlayerInfo() has zeroed it during a hold.
    if (p.holds_ > 0 && --p.holds_ > 0) return;
    if (!p.heldWrite_) return;
    p.heldWrite_ = false;
    p.save();
}

// A file that is missing, unreadable as JSON or not an object leaves the record untouched. A good
// one passes through setAll(), so the converted record is written back and announced.
int PlayerInfo::load() {
    auto text = readText(kFile);
    if (!text) return -1;
    auto data = platform::parseJson(*text);
    if (!data || !data->is_object()) return -1;
    setAll(*data);
    return 0;
}

void PlayerInfo::init() {
    if (load() == -1) save();
}

void PlayerInfo::login() { set(recordKey::loginNum, numberJson(number(recordKey::loginNum, 0) + 1)); }

// Edits the object directly so that the changes share one save. Experience has its own copy of the
// count, which keeps its old value until its init() reads the record again.
void PlayerInfo::restart() {
    auto& d = playerInfoData();
    if (!d.is_object()) d = nlohmann::json::object();
    d[recordKey::epilogue] = 0;
    d[recordKey::experience] = 0;
    d[recordKey::storyPhase] = 1;
    d[recordKey::level] = 1;
    d.erase(recordKey::cachedLevel);
    save();
}

void PlayerInfo::reset() {
    playerInfoData() = nlohmann::json::object();
    deleteDocument(kFile);
}

std::optional<double> PlayerInfo::optNumber(const std::string& key) const {
    const auto& d = playerInfoData();
    if (!d.is_object()) return std::nullopt;
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : toNumber(*it);
}

double PlayerInfo::number(const std::string& key, double fallback) const { return optNumber(key).value_or(fallback); }

PlayerInfo& playerInfo() { return keptObject<PlayerInfo>(); }

// The object is assigned over rather than replaced, which also clears the hold count and any
// pending write.
void resetPlayerInfo() {
    playerInfoData() = nlohmann::json::object();
    playerInfo() = PlayerInfo{};
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kPlayerInfoEntered =
    platform::Modules::get().add(platform::Modules::Layer::Service, "Service.playerInfo", resetPlayerInfo);

}  // namespace kumori
