/*
 * Reads story files into rows and takes the page text out of a row, for this model and the
 * epilogue's. The prologue keeps only the texts, gathered once in the constructor.
 */
#include "Model/prologue_model.hpp"

#include <memory>

#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

std::unique_ptr<PrologueModel>& instance() { return keptSlot<PrologueModel>(); }

}  // namespace

nlohmann::json readStoryRows(const std::string& file) {
    auto text = readText(globals().JsonDir + file, BaseDir::Resource);
    auto rows = text ? platform::parseJson(*text) : std::nullopt;
    return rows && rows->is_array() ? *rows : nlohmann::json::array();
}

std::string storyPageText(const nlohmann::json& row) {
    // The size is tested before the index, since reading a const JSON array past its end is
    // undefined.
    if (!row.is_array() || row.size() < 4 || !row[3].is_string()) return "";
    return row[3].get<std::string>();
}

PrologueModel::PrologueModel() {
    // A row without text still adds an empty page, so page numbers keep in step with the file's
    // rows.
    for (const auto& row : readStoryRows(kResource)) data.push_back(storyPageText(row));
}

PrologueModel& prologue_model() {
    auto& m = instance();
    if (!m) m = std::make_unique<PrologueModel>();
    return *m;
}

void resetPrologueModel() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kPrologueModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.prologue_model", resetPrologueModel);

}  // namespace kumori
