/*
 * Holds the list of looks in memory, keeps it on disk and answers questions about it by return
 * value and event. init fills `data` from the saved file or, failing that, from the shipped
 * catalogue, which is parsed on first use; queries and unlocks then work on `data`, so init has to
 * come first. Unlocking goes through update, which writes the whole list back; evolve picks a look
 * but leaves its lock as it is.
 */
#include "Model/avatar_model.hpp"

#include <cmath>
#include <memory>

#include "Module/events.hpp"
#include "Service/playerInfo.hpp"
#include "Model/story_model.hpp"
#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"

namespace kumori {

namespace {

std::unique_ptr<AvatarModel>& instance() { return keptSlot<AvatarModel>(); }

}  // namespace

namespace look_entry {
// The fallback 0 lies outside 13..18, so evolve passes over an entry without a usable id.
int id(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("id")) return 0;
    return toInt(entry["id"]).value_or(0);
}
// An entry without a readable value counts as locked: getUnlockNum leaves it out and evolve may
// still pick it.
double unlock(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("unlock")) return 0;
    return toNumber(entry["unlock"]).value_or(0);
}
}  // namespace look_entry

AvatarModel& avatar_model() {
    auto& m = instance();
    if (!m) m = std::make_unique<AvatarModel>();
    return *m;
}

// Destroys the model, so references taken from avatar_model() before this no longer hold; the next
// call builds a new one that reads the catalogue again.
void resetAvatarModel() { instance().reset(); }

void AvatarModel::loadResource() {
    if (resourceLoaded_) return;
    // Set before the read, so a file that is missing or broken is not tried again by this model
    // and the catalogue stays an empty list.
    resourceLoaded_ = true;
    auto text = readText(globals().JsonDir + kResource, BaseDir::Resource);
    auto doc = text ? platform::parseJson(*text) : std::nullopt;
    if (!doc || !doc->is_object()) return;
    if (doc->contains("looks") && (*doc)["looks"].is_array()) {
        for (const auto& look : (*doc)["looks"]) {
            if (!look.is_object()) continue;
            int id = look_entry::id(look);
            // The lock state comes from the id alone; an "unlock" in the shipped file is not read.
            builtin_.push_back({{"id", id},
                                {"name", look.value("name", "")},
                                {"detail", look.value("detail", "")},
                                {"unlock", id == 1 ? 1 : 0}});
        }
    }
    if (doc->contains("comment") && (*doc)["comment"].is_array())
        for (const auto& c : (*doc)["comment"])
            if (c.is_string()) comment_.push_back(c.get<std::string>());
}

const nlohmann::json& AvatarModel::builtin() {
    loadResource();
    return builtin_;
}

const std::vector<std::string>& AvatarModel::comment() {
    loadResource();
    return comment_;
}

int AvatarModel::save() {
    if (data.is_null()) return -1;
    std::string text = data.dump();
    // "[]" is how an empty list dumps. Refusing it and null keeps a list with nothing in it from
    // replacing the saved file.
    if (text.empty() || text == "[]") return -1;
    writeText(kFile, text);
    return 0;
}

int AvatarModel::init() {
    dataNum = static_cast<int>(builtin().size());
    auto text = readText(kFile);
    if (text) {
        auto decoded = platform::parseJson(*text);
        // Only a list is a catalogue; anything else counts as a broken file.
        // Without a live list yet, the looks start from the built-in catalogue
        // (not written now), so later unlocks are still kept.
        if (!decoded || !decoded->is_array()) {
            // A list already live stays as it is. No reload event goes out on this path, so the -1
            // is the caller's only sign.
            if (data.is_null()) data = builtin();
            return -1;
        }
        data = deepcopy(*decoded);
        reload();
        return 0;
    }
    data = builtin();
    reload();
    return 0;
}

void AvatarModel::reload() {
    // Saved before the event, so the write has been attempted by the time listeners run; they are
    // told even when save declines an empty list.
    save();
    dispatchEvent({{"name", event::avatarModelReload}, {"data", data}});
}

void AvatarModel::getList() { dispatchEvent({{"name", event::avatarModelGetListFinish}, {"data", data}}); }

void AvatarModel::getUnlockNum() {
    int count = 0;
    if (data.is_array())
        for (const auto& entry : data)
            if (look_entry::unlock(entry) == 1) ++count;
    dispatchEvent({{"name", event::avatarModelGetUnlockNumFinish}, {"count", count}});
}

nlohmann::json AvatarModel::get(const nlohmann::json& id) {
    check(!id.is_null(), "Fatal error : not found id");
    auto index = entryIndex(data, id);
    nlohmann::json entry = index ? data[*index] : nlohmann::json();
    Event e{{"name", event::avatarModelGetFinish}};
    // For an unknown id the event still goes out, without "data", and the result is null.
    if (!entry.is_null()) e["data"] = entry;
    dispatchEvent(e);
    return entry;
}

void AvatarModel::update(const nlohmann::json& id) {
    check(!id.is_null(), "Fatal error : not found id");
    auto index = entryIndex(data, id);
    // A saved list can hold anything: only a look entry can be unlocked.
    if (!index || !data[*index].is_object()) return;
    data[*index]["unlock"] = 1;
    save();
}

nlohmann::json AvatarModel::evolve() {
    if (!data.is_array()) return nullptr;
    std::vector<nlohmann::json> locked;
    for (const auto& entry : data) {
        int id = look_entry::id(entry);
        if (id >= kFirstFinal && id <= kLastFinal && look_entry::unlock(entry) == 0) locked.push_back(entry);
    }
    auto& rnd = platform::Random::get();
    // With no final look locked, one of the six ids is drawn and fetched through get, so only this
    // branch sends the get-finish event; it gives null if the list lacks that id.
    if (locked.empty()) return get(rnd.range(kFirstFinal, kLastFinal));
    if (locked.size() == 1) return locked.front();
    // The draw is from 1 to the size, then shifted to an index: with three locked looks, 1, 2 or 3
    // becomes 0, 1 or 2.
    return locked[static_cast<size_t>(rnd.range(1, static_cast<int64_t>(locked.size())) - 1)];
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAvatarModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.avatar_model", resetAvatarModel);

}  // namespace kumori
