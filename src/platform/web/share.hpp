#pragma once
// The share sheet's "投稿" in the browser: the post handed on to the service
// itself (share.cpp). Installed for a player's page, not a driven one.
namespace platform::web {

void installShareHandOff();

}  // namespace platform::web
