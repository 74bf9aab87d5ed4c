#pragma once

#include <QRect>
#include <qwindowdefs.h>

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

} // namespace platform
