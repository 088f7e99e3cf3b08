// The saved girlfriend catalogue ("avatar_data.txt"): the play scene and the
// album load it, count and show its looks, pick a final look and unlock it.
#include "Model/avatar_model.hpp"
#include "harness.hpp"

using namespace kumori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::freshGame();
    fuzz::writeDocument(AvatarModel::kFile, fuzz::text(data, size));

    auto& m = avatar_model();
    m.init();
    m.getList();
    m.getUnlockNum();
    for (int id = 0; id <= 19; ++id) m.get(id);
    m.get("13");
    const int evolved = look_entry::id(m.evolve());
    m.update(evolved);
    m.update(5);
    (void)look_entry::unlock(m.get(evolved));
    m.init();
    m.getUnlockNum();
    return 0;
}
