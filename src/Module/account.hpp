#pragma once
// The account component a server answer can call on: a forced logout or an
// invalid token forgets the cached profile, so the next start registers afresh.
#include "Module/object.hpp"

namespace kumori {

class Account : public EventEmitter {
public:
    // Deletes the profile cache file and clears userInfoData's id and token;
    // then dispatches "account-logout".
    void logout();
    // The same forgetting; dispatches "account-invalidToken".
    void invalidToken();
};

Account& account();

}  // namespace kumori
