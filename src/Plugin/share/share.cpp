#include "Plugin/share/share.hpp"

#include <string>

#include "Controller/playerInfo.hpp"
#include "platform/clock.hpp"

namespace kumori {

int Share::check() {
    const double today = platform::Clock::get().localDate();
    // share_date may be stored as text; a value that is no number counts as 0.
    if (today > playerInfo().number("share_date", 0)) {
        playerInfo().set("is_share", 1);
        return 0;
    }
    return -1;
}

void Share::save() {
    playerInfo().set("share_date", std::to_string(platform::Clock::get().localDate()));
    playerInfo().set("is_share", 0);
}

Share& share() {
    static Share s;
    return s;
}

EventEmitter& line() {
    static EventEmitter l;
    return l;
}

}  // namespace kumori
