#pragma once
// Model.epilogue_model: the epilogue's pages for one final look. Json/epilogue.json
// is read once; its rows carry the look in element 3 (index 2, a number or
// numeric text) and the page text in element 4 (index 3).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Module/object.hpp"

namespace kumori {

class EpilogueModel : public EventEmitter {
public:
    static constexpr const char* kResource = "epilogue.json";  // under globals().JsonDir
    static constexpr double kDefaultLook = 13;

    EpilogueModel();  // reads the file

    std::vector<std::string> data;  // page texts of the look chosen by new_

    // `new`: data := the pages of `look`, in file order. A look that does not
    // read as a number counts as 13.
    void new_(const nlohmann::json& look);
    // The look new_ takes for this value.
    static double lookOf(const nlohmann::json& look);

private:
    nlohmann::json rows_;
};

EpilogueModel& epilogue_model();
void resetEpilogueModel();  // tests: read again on next use

}  // namespace kumori
