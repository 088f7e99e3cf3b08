// The saved story list ("story.txt"): the story screen loads it (or the
// shipped list), the play scene draws pairs from it and marks comebacks, the
// album counts them. What is written back always decodes to a list.
#include <cstdlib>

#include "Model/story_model.hpp"
#include "harness.hpp"
#include "platform/files.hpp"

using namespace kumori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::freshGame();
    fuzz::writeDocument(StoryModel::kFile, fuzz::text(data, size));

    auto& m = story_model();
    m.init();
    m.getList();
    m.getCheckNum();
    for (int i = 0; i < 3; ++i) m.loadAction();
    for (int id : {1, 2, m.dataNum, m.dataNum + 1}) {
        m.get(id);
        m.update(id);
    }
    m.get("2");
    m.getCheckNum();

    auto saved = platform::readFile(platform::Files::get().resolve(platform::BaseDir::Documents, StoryModel::kFile));
    auto list = saved ? platform::parseJson(*saved) : std::nullopt;
    if (!list || !list->is_array()) abort();
    return 0;
}
