#include "Module/account.hpp"

#include <vector>

#include "Model/user_model.hpp"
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
    dispatchEvent({{"name", "account-logout"}});
}

Account::Account()
    : registered_(makeListener([this](const Event& e) {
          if (eventText(e, "name") == "user_model-initListener" && eventText(e, "type") != "cacheData")
              registering_ = false;
      })) {}

void Account::invalidToken() {
    forgetProfile();
    dispatchEvent({{"name", "account-invalidToken"}});
    if (registering_) return;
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
    for (const auto& l : std::vector<Listener>(listnersTable())) removeEventListener(l);
}

Account& account() { return keptObject<Account>(); }

}  // namespace kumori
