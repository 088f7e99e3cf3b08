#pragma once
// The account component a server answer can call on: a forced logout forgets
// the cached profile, so the next start registers afresh; an invalid token
// forgets it too and registers afresh at once, so that the calls that follow
// work again. The player's own record (playerInfo.txt) is never touched here.
// An invalid token the server says has moved (the player went to another
// device by a transfer) only forgets the profile and tells so: the game then
// starts as a new player, without the progress that went with the player.
#include "Module/object.hpp"

namespace kumori {

class Account : public EventEmitter {
public:
    Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    // Deletes the profile cache file and clears userInfoData's id and token;
    // then dispatches "account-logout".
    void logout();
    // The same forgetting, then one registration (none while one is on its
    // way); dispatches "account-invalidToken".
    void invalidToken();
    // The forgetting, then "account-moved" (no registration: whoever follows it starts afresh).
    void moved();
    bool registering() const { return registering_; }
    // Tests: no registration on its way, no listeners.
    void reset();

private:
    bool registering_ = false;
    Listener registered_;
};

Account& account();

}  // namespace kumori
