#pragma once
// Model.avatar_model: the catalogue of the girlfriend's eighteen looks, which
// of them are unlocked, and her idle remarks. The built-in catalogue and the
// remarks ship in Json/avatar_catalogue.json; the live list is kept in
// "avatar_data.txt" in the documents.
//
// Events: "avatar_model-reload" (data), "avatar_model-getList-finish" (data),
// "avatar_model-getUnlockNum-finish" (count), "avatar_model-get-finish" (data).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Module/object.hpp"

namespace kumori {

// Typed reads of a catalogue entry.
namespace look_entry {
int id(const nlohmann::json& entry);         // 0 when absent or not a number
double unlock(const nlohmann::json& entry);  // number or numeric text; 0 otherwise
}  // namespace look_entry

class AvatarModel : public EventEmitter {
public:
    static constexpr const char* kFile = "avatar_data.txt";
    static constexpr const char* kResource = "avatar_catalogue.json";  // under globals().JsonDir
    static constexpr int kFirstFinal = 13;
    static constexpr int kLastFinal = 18;

    nlohmann::json data;  // live list (array); null before the first init
    int dataNum = 0;      // size of the built-in catalogue, set by init

    // 0, or -1 when the saved file exists but does not hold a list.
    int init();
    void reload();
    void getList();
    void getUnlockNum();
    // `id` is a number or numeric text; null fails "Fatal error : not found id".
    nlohmann::json get(const nlohmann::json& id = nullptr);
    void update(const nlohmann::json& id = nullptr);
    // One of the final looks 13..18, locked ones first.
    nlohmann::json evolve();

    // The remarks shown in her speech bubble.
    const std::vector<std::string>& comment();
    // The eighteen looks as shipped: look 1 unlocked, the others locked.
    const nlohmann::json& builtin();

private:
    int save();
    void loadResource();
    bool resourceLoaded_ = false;
    nlohmann::json builtin_ = nlohmann::json::array();
    std::vector<std::string> comment_;
};

AvatarModel& avatar_model();
void resetAvatarModel();  // tests

}  // namespace kumori
