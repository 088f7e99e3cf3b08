// The saved player record: whatever "playerInfo.txt" holds, the start loads
// it (or the defaults), the counters read it, and a reply's outcome and a new
// lap save it again. What is written back always decodes to a record.
#include <cstdlib>

#include "Controller/director.hpp"
#include "Service/experience.hpp"
#include "Service/playerInfo.hpp"
#include "Service/strength.hpp"
#include "harness.hpp"
#include "platform/files.hpp"

using namespace kumori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::freshGame();
    fuzz::writeDocument(PlayerInfo::kFile, fuzz::text(data, size));

    playerInfo().init();
    strength().init();
    experience().init();
    for (const char* key : {"level", "storyPhase", "experience", "strength", "cached_level", "beganTime", "review"})
        (void)playerInfo().number(key);
    {
        PlayerInfo::WriteHold oneWrite;  // as a reply's outcome
        strength().decrement(30);
        experience().increment(1);
        playerInfo().set("level", numberJson(playerInfo().number("level") + 1));
    }
    playerInfo().restart();

    auto saved = platform::readFile(platform::Files::get().resolve(platform::BaseDir::Documents, PlayerInfo::kFile));
    auto record = saved ? platform::parseJson(*saved) : std::nullopt;
    if (!record || !record->is_object() || record->empty()) abort();
    return 0;
}
