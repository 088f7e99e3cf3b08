#pragma once
// Plugin.share.share-v1: the share service. For now the once-a-day share
// chance kept in the player record (share_date, is_share) and the `line`
// object on which a finished LINE share is announced ("line-post-finish").
#include "Module/object.hpp"

namespace kumori {

class Share {
public:
    // Reopens the daily chance (is_share 1) when today's local date is past
    // share_date: 0; otherwise changes nothing: -1.
    int check();
    // Uses today's chance: share_date = today's date as eight digits, is_share 0.
    void save();
};

Share& share();
EventEmitter& line();

}  // namespace kumori
