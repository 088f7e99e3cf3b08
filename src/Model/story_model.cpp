/*
 * Holds a list of entries in memory, addressed by 1-based position, and mirrors it to a document
 * file. init() picks the saved or the shipped list and hands it to reload(), which saves before it
 * announces. Results go out as events, and loadAction() listens to get()'s own event to collect a
 * pair of different entries. Before init() the list is null, so lookups find nothing and save()
 * does nothing.
 */
#include "Model/story_model.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "Module/events.hpp"
#include "Service/playerInfo.hpp"
#include "Module/assert.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/random.hpp"

namespace kumori {

namespace {

std::unique_ptr<StoryModel>& instance() { return keptSlot<StoryModel>(); }

std::string resourcePath() { return globals().JsonDir + StoryModel::kResource; }

// A usable list: an array with at least one entry.
std::optional<nlohmann::json> decodeList(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = platform::parseJson(*text);
    // An empty array counts as unusable too, so init() moves on to the shipped list instead of
    // keeping a saved "[]".
    if (!v || !v->is_array() || v->empty()) return std::nullopt;
    return v;
}

// In C++ the remainder takes the sign of a, so the second step lifts it into 0..n-1: floorMod(-3,
// 10) is (-3 + 10) % 10 = 7. n must be above 0.
long long floorMod(long long a, long long n) { return ((a % n) + n) % n; }

}  // namespace

std::optional<size_t> entryIndex(const nlohmann::json& list, const nlohmann::json& id) {
    auto n = toNumber(id);
    // The range is tested as a double before the cast, so a huge or negative number never reaches
    // size_t. In a list of 10, 3 gives index 2, while 0, 2.5 and 11 give nothing.
    if (!n || !list.is_array() || *n != std::floor(*n) || *n < 1 || *n > static_cast<double>(list.size()))
        return std::nullopt;
    return static_cast<size_t>(*n) - 1;
}

namespace story_entry {
int id(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("id")) return 0;
    return toInt(entry["id"]).value_or(0);
}
double is_check(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("is_check")) return 0;
    return toNumber(entry["is_check"]).value_or(0);
}
}  // namespace story_entry

StoryModel& story_model() {
    auto& m = instance();
    if (!m) m = std::make_unique<StoryModel>();
    return *m;
}

void resetStoryModel() { instance().reset(); }

void StoryModel::save() {
    // Without this, a call before init() would write the text "null" over the saved list.
    if (data.is_null()) return;
    std::string text = data.dump();
    if (text != "[]") {
        writeText(kFile, text);
        return;
    }
    // An empty list is replaced in the file by the shipped text; data itself stays empty until the
    // next init().
    if (auto shipped = readText(resourcePath(), BaseDir::Resource)) writeText(kFile, *shipped);
}

void StoryModel::init() {
    auto list = decodeList(readText(kFile));
    if (!list) list = decodeList(readText(resourcePath(), BaseDir::Resource));
    // The shipped list is part of the program; without it the model stays empty.
    data = list ? *list : nlohmann::json::array();
    dataNum = static_cast<int>(data.size());
    reload();
}

void StoryModel::reload() {
    save();
    dispatchEvent({{"name", event::storyModelReload}, {"data", data}});
}

void StoryModel::getList() { dispatchEvent({{"name", event::storyModelGetListFinish}, {"data", data}}); }

void StoryModel::getCheckNum() {
    int count = 0;
    if (data.is_array())
        for (const auto& entry : data)
            if (story_entry::is_check(entry) == 1) ++count;
    dispatchEvent({{"name", event::storyModelGetCheckNumFinish}, {"data", count}});
}

nlohmann::json StoryModel::get(const nlohmann::json& id) {
    check(!id.is_null(), "Fatal error : not found id");
    auto n = toNumber(id);
    auto index = entryIndex(data, id);
    nlohmann::json entry = index ? data[*index] : nlohmann::json();
    // The id goes out as a number where it reads as one, because loadAction() compares it
    // numerically. "data" is left out when there is no entry.
    Event e{{"name", event::storyModelGetFinish}, {"id", n ? numberJson(*n) : id}};
    if (!entry.is_null()) e["data"] = entry;
    dispatchEvent(e);
    return entry;
}

void StoryModel::update(const nlohmann::json& id) {
    check(!id.is_null(), "Fatal error : not found id");
    auto index = entryIndex(data, id);
    // A saved list can hold anything: only a story entry can be marked.
    if (!index || !data[*index].is_object()) return;
    data[*index]["is_check"] = 1;
    save();
}

void StoryModel::loadAction() {
    // Two different entries are needed; a shorter list (or none before init) has no pair.
    const long long n = dataNum;
    if (n < 2 || !data.is_array() || static_cast<long long>(data.size()) < n) return;

    auto& rnd = platform::Random::get();
    const long long t = platform::Clock::get().wallSeconds();
    auto draw = [&](long long& a, long long& b) {
        long long r1 = rnd.range(1, 10000);
        long long r2 = rnd.range(1, 10000);
        // With n = 10, t = 1000, r1 = 25 and r2 = 7, a is 1025 mod 10 + 1 = 6 and b is 993 mod 10
        // + 1 = 4.
        a = floorMod(t + r1, n) + 1;
        b = floorMod(t - r2, n) + 1;
    };
    long long first = 0, second = 0;
    draw(first, second);
    if (first == second) draw(first, second);
    // After one redraw a tie is broken by stepping to a neighbour: 1 becomes 2, 5 becomes 4. Since
    // n is at least 2, the result stays within 1..n.
    if (first == second) first = first == 1 ? first + 1 : first - 1;

    nlohmann::json value1, value2;
    bool delivered = false;
    Listener collect;
    // The lambda refers to collect and the other locals by reference, so it must not stay
    // registered after this method returns.
    collect = makeListener([&](const Event& e) {
        if (delivered || e.value("name", "") != event::storyModelGetFinish) return;
        double got = e.contains("id") ? toNumber(e["id"]).value_or(0) : 0;
        nlohmann::json entry = e.contains("data") ? e["data"] : nlohmann::json();
        if (got == static_cast<double>(first)) value1 = entry;
        if (got == static_cast<double>(second)) value2 = entry;
        if (!value1.is_null() && !value2.is_null()) {
            // Set before dispatching, so a handler that calls get() cannot make the pair go out
            // twice.
            delivered = true;
            removeEventListener(collect);
            dispatchEvent({{"name", event::storyModelLoadActionFinish}, {"value1", value1}, {"value2", value2}});
        }
    });
    addEventListener(collect);
    get(first);
    get(second);
    // Needed when an entry was null and the pair never completed: the listener would otherwise
    // outlive the locals it refers to.
    removeEventListener(collect);
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kStoryModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.story_model", resetStoryModel);

}  // namespace kumori
