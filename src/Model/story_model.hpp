#pragma once
// Model.story_model: the replies the player can give, each with the
// girlfriend's comeback. Shipped as Json/story.json in the resources and kept
// with the collected marks in "story.txt" in the documents.
//
// Events: "story_model-reload" (data), "story_model-getList-finish" (data),
// "story_model-getCheckNum-finish" (data: count), "story_model-get-finish"
// (id, data), "story_model-loadAction-finish" (value1, value2).
#include <nlohmann/json.hpp>
#include <optional>

#include "Module/object.hpp"

namespace kumori {

// The 0-based index of entry `id` (a number or numeric text, 1-based) in a
// list, or nullopt when there is no such entry. Shared by the list models.
std::optional<size_t> entryIndex(const nlohmann::json& list, const nlohmann::json& id);

// Typed reads of a story entry (a JSON object; other keys travel along).
namespace story_entry {
int id(const nlohmann::json& entry);           // 0 when absent
double is_check(const nlohmann::json& entry);  // number or numeric text; 0 otherwise
}  // namespace story_entry

class StoryModel : public EventEmitter {
public:
    nlohmann::json data;  // array of entries; null before init
    int dataNum = 10;

    void init();
    void reload();
    void getList();
    void getCheckNum();
    // `id` is a number or numeric text; null fails "Fatal error : not found id".
    // Returns the entry at that 1-based position, or null.
    nlohmann::json get(const nlohmann::json& id = nullptr);
    void loadAction();
    void update(const nlohmann::json& id = nullptr);

    static constexpr const char* kFile = "story.txt";
    static constexpr const char* kResource = "story.json";  // under globals().JsonDir

private:
    void save();
};

StoryModel& story_model();
void resetStoryModel();  // tests

}  // namespace kumori
