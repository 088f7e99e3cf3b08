#pragma once
// The player record (Controller.playerInfo): one flat record in the global
// table playerInfoData, saved as JSON in "playerInfo.txt" after every change.
// Every change made through set / setAll / reload dispatches
// {"name": "playerInfo-reload", "data": playerInfoData}.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Module/object.hpp"

namespace kumori {

// The value a stored number or numeric text spells (" 3 ", "0x10", "1e3");
// nullopt for anything else (text that is not a number, booleans, null).
std::optional<double> toNumber(const nlohmann::json& v);
// toNumber's whole part as an int, bounded to int's range (a saved 1e300 is
// INT_MAX, not an overflowing cast); nullopt as toNumber.
std::optional<int> toInt(const nlohmann::json& v);
// A switch as a server answer or a file may spell it: true, a number other
// than 0, or text that reads as one ("1") or says "true", "yes" or "on".
// Everything else (false, 0, "0", "false", null, lists) is off.
bool isOn(const nlohmann::json& v);
// toNumber, where a missing value is a programming error failing `message`.
double requireNumber(const nlohmann::json& v, const char* message);
// A number as JSON: whole numbers as integers, so files read 3, not 3.0.
nlohmann::json numberJson(double v);

// The record. Starts as an empty object; filled by playerInfo().init().
nlohmann::json& playerInfoData();

class PlayerInfo : public EventEmitter {
public:
    static constexpr const char* kFile = "playerInfo.txt";

    // Stores the value unchanged, then reload(). An empty key fails
    // "Fatal error : not found key", a null value "Fatal error : not found value".
    void set(const std::string& key, const nlohmann::json& value);
    // Fills every field of the record's table from data (numbers converted,
    // defaults applied, fields without default left out); other fields of
    // playerInfoData stay. Then reload(). A null data fails "Fatal error : not found data".
    void setAll(const nlohmann::json& data);
    // save(), then the "playerInfo-reload" event.
    void reload();
    // 0 when written, -1 when there is no record; an empty record is never
    // written: setAll({}) runs instead (defaults, save, event) and nullopt is returned.
    std::optional<int> save();
    // 0 when "playerInfo.txt" was read and decoded (then setAll), else -1.
    int load();
    // load(), or save() the defaults when there is nothing to load.
    void init();
    void login();
    // New play-through: epilogue 0, experience 0, storyPhase 1, level 1,
    // cached_level removed; save() without event.
    void restart();
    // Empty record and no file; writes and dispatches nothing.
    void reset();

    // While one is alive, saves reach only the record in memory; when the
    // last one goes, the file is written once if anything was saved. The
    // changes of one reply's outcome so reach the file together, and a kill
    // in between leaves the record as it was before or after, never half.
    class WriteHold {
    public:
        WriteHold();
        ~WriteHold();
        WriteHold(const WriteHold&) = delete;
        WriteHold& operator=(const WriteHold&) = delete;
    };

    // Typed reads of the record: the number a field spells, else `fallback`.
    double number(const std::string& key, double fallback = 0) const;
    std::optional<double> optNumber(const std::string& key) const;

private:
    void write(const std::string& text);
    int holds_ = 0;
    bool heldWrite_ = false;
};

PlayerInfo& playerInfo();
// Tests: empty record, no listeners (the file is left alone).
void resetPlayerInfo();

}  // namespace kumori
