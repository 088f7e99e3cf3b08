#pragma once
// The open native alert (the one on top) drawn as a modal dialog in
// Stage::overlayRoot(): a dimmed full screen that swallows every tap and touch,
// a rounded panel with the title, the message and one button per choice.
// Tapping a button presses it (Alerts::press), so the driver's tap-text works
// on button labels too.
namespace platform::media {

// Brings the dialog in line with Alerts: built, replaced, removed, kept on top.
void syncAlertView();

}  // namespace platform::media
