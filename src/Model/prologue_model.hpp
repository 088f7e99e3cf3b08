#pragma once
// Model.prologue_model: the prologue's pages, read once from Json/prologue.json
// in the resources. The file is an array of rows; element 4 of every row (index
// 3) is one page text, in file order.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Module/object.hpp"

namespace kumori {

// Shared by the story page models: the rows of a story file under the
// resources' Json folder (an empty list when it cannot be read or is not an
// array), and a row's page text ("" when the row has none: the view shows
// "sample" for it).
nlohmann::json readStoryRows(const std::string& file);
std::string storyPageText(const nlohmann::json& row);

class PrologueModel : public EventEmitter {
public:
    static constexpr const char* kResource = "prologue.json";  // under globals().JsonDir

    PrologueModel();  // reads the file

    std::vector<std::string> data;  // page texts, page 1 first
};

PrologueModel& prologue_model();
void resetPrologueModel();  // tests: read again on next use

}  // namespace kumori
