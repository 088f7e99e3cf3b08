/*
 * Selects the story pages that belong to one look. The rows are read once when the model is built,
 * and each new_ call filters them afresh into `data`, replacing the previous choice.
 */
#include "Model/epilogue_model.hpp"

#include <memory>

#include "Service/playerInfo.hpp"
#include "Model/prologue_model.hpp"
#include "Module/kept.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {

std::unique_ptr<EpilogueModel>& instance() { return keptSlot<EpilogueModel>(); }

}  // namespace

EpilogueModel::EpilogueModel() : rows_(readStoryRows(kResource)) {}

double EpilogueModel::lookOf(const nlohmann::json& look) { return toNumber(look).value_or(kDefaultLook); }

void EpilogueModel::new_(const nlohmann::json& look) {
    const double l = lookOf(look);
    data.clear();
    for (const auto& row : rows_) {
        // Checked first because the look and the text are read by fixed position.
        if (!row.is_array() || row.size() < 4) continue;
        auto rowLook = toNumber(row[2]);
        // Compared as numbers, so 14 and "14" match alike. A row whose look is unreadable is
        // skipped, not counted as 13; with no match `data` stays empty.
        if (rowLook && *rowLook == l) data.push_back(storyPageText(row));
    }
}

EpilogueModel& epilogue_model() {
    auto& m = instance();
    if (!m) m = std::make_unique<EpilogueModel>();
    return *m;
}

void resetEpilogueModel() { instance().reset(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kEpilogueModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.epilogue_model", resetEpilogueModel);

}  // namespace kumori
