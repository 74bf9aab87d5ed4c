#pragma once

#include <QRect>
#include <qwindowdefs.h>

#include <optional>

namespace platform {

// What the tray icon needs from the windowing system beyond what Qt offers.

// Where a native window is on the screen, asked from the display server: right also for a
// window embedded in the tray host's panel, whose place Qt does not follow. Empty when the
// display cannot tell.
QRect windowScreenRect(WId window);

// Lets a hidden window come back as a normal window the next time it is mapped, not as a
// minimized one: for a window that went to the tray by being minimized.
void mapNextAsNormal(WId window);

// True where the tray host shows the icon's menu itself (the D-Bus tray of a Wayland session,
// whose host cannot be asked for the pointer's place): the program hands the menu over instead
// of opening it at the pointer.
bool trayHostShowsMenu();

// True when the session's tray is one that needs a host present at start-up (the D-Bus tray of
// a Wayland session) and none is there: the program has no icon to go to.
bool trayHostMissing();

// The notification area's rectangle on the screen where the system's taskbar names one (the
// "TrayNotifyWnd" inside "Shell_TrayWnd" on Windows); nullopt elsewhere.
std::optional<QRect> notificationAreaRect();

// Draws the system's own caption animation of `window` from `from` to `to` and returns once it
// is drawn, also when the user has switched the system's minimize animation off (it is then
// switched on for this one drawing and off again, never written to the user's profile). False
// where the system has no such animation: the program draws its own.
bool drawSystemCaptionAnimation(WId window, const QRect& from, const QRect& to);

} // namespace platform
