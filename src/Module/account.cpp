#include "Module/account.hpp"

#include "Model/user_model.hpp"
#include "Module/events.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"

namespace kumori {

namespace {
void forgetProfile() {
    deleteDocument(globals().userInfoDataFile.c_str());
    userInfoData().erase("id");
    userInfoData().erase("token");
}
}  // namespace

void Account::logout() {
    forgetProfile();
    dispatchEvent({{"name", event::accountLogout}});
}

void Account::invalidToken() {
    forgetProfile();
    dispatchEvent({{"name", event::accountInvalidToken}});
}

Account& account() { return keptObject<Account>(); }

}  // namespace kumori
