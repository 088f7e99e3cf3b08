/*
 * Drops the stored identity of the player and reports why as an event. Only invalidToken() goes on
 * to register, and registering_ holds back further registrations until the user model announces a
 * profile from the server.
 */
#include "Module/account.hpp"

#include <vector>

#include "Model/user_model.hpp"
#include "Module/events.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "platform/modules.hpp"

namespace kumori {

namespace {
void forgetProfile() {
    // The file goes as well as the two fields, or the next UserModel::init() would replay the old
    // profile.
    deleteDocument(globals().userInfoDataFile.c_str());
    userInfoData().erase("id");
    userInfoData().erase("token");
}
}  // namespace

void Account::logout() {
    forgetProfile();
    dispatchEvent({{"name", event::accountLogout}});
}

Account::Account()
    : registered_(makeListener([this](const Event& e) {
          if (eventText(e, "name") == event::userModelInitListener && eventText(e, "type") != "cacheData")
              registering_ = false;
      })) {}

void Account::invalidToken() {
    forgetProfile();
    dispatchEvent({{"name", event::accountInvalidToken}});
    if (registering_) return;
    // Set before the request, so another invalid token arriving meanwhile stops at the check
    // above.
    registering_ = true;
    user_model().addEventListener(registered_);  // kept once
    user_model().register_();
}

void Account::moved() {
    forgetProfile();
    dispatchEvent({{"name", "account-moved"}});
}

void Account::reset() {
    registering_ = false;
    user_model().removeEventListener(registered_);
    // Walks a copy, because removing listeners changes the table.
    for (const auto& l : std::vector<Listener>(listnersTable())) removeEventListener(l);
}

Account& account() { return keptObject<Account>(); }

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAccountEntered =
    platform::Modules::get().add(platform::Modules::Layer::Module, "Module.account", [] { account().reset(); });

}  // namespace kumori
