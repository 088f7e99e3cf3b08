#pragma once
// The remote popup described by the game server, and the remote ad a server
// answer may name: program-wide, they stay on screen across scene changes.
#include <memory>
#include <string>
#include <vector>

#include "platform/display.hpp"

namespace kumori {

// Fetches the popup description at `url` (fields width, height, platform)
// and builds it with ResourceManeger.
void showRemotePopup(const std::string& url);
// Builds the popup a description (a JSON array of elements) gives and
// reveals it once every element is displayed. Returns the popup group (hidden
// and at alpha 0 until revealed; not in the stage when the text is no array).
// fromGameServer: the description is the game server's own; only then do its
// url elements to the game server carry the user's token and uid.
platform::GroupPtr ResourceManeger(const std::string& description, bool fromGameServer = true);
// Closes a popup: removes it, closes every web view and shows again the ad
// slots it took down.
void closeRemotePopup(const platform::GroupPtr& popup);
// Popups built and not yet closed.
std::vector<platform::GroupPtr> remotePopups();

// Shows the ad slot `slot` through the ad mediation, with no options.
void showRemoteAds(const std::string& slot);

// Every showRemotePopup / showRemoteAds call so far, in order.
struct PopupCall {
    std::string function;  // "showRemotePopup" or "showRemoteAds"
    std::string argument;
};
const std::vector<PopupCall>& popupCalls();
void resetPopup();  // tests: forgets the calls, the veil and every popup

}  // namespace kumori
