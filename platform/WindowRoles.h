#pragma once

#include <QRect>
#include <qwindowdefs.h>

namespace platform {

// Keeps a top-level window out of the taskbar and the pager. Call before each showing: the
// window manager may drop the mark when the window is hidden.
void keepOffTaskbar(WId window);

// Asks the window manager to offer no moving and no resizing of a window, by the user or by
// its key and pointer bindings. Call before each showing, after any change of window flags.
void keepInPlace(WId window);

// Asks a tiling window manager to let a top-level window float at the size and place the
// program gives it, as it does for dialogs; a stacking window manager is not asked anything.
// Call before each showing, after any change of window flags.
void floatWhereTiled(WId window);

// True where the desktop decides itself where a managed top-level window goes (a Wayland
// compositor, for its XWayland windows): a window that must stand in an exact place is
// placed by the program alone, past the window manager.
bool desktopPlacesManagedWindows();

// Where the desktop puts a newly mapped managed window on the output that has its focus rather
// than where the window asks to be (sway), moves that focus to the screen covering `area` (in
// the desktop's coordinates) first. Elsewhere nothing.
void openNextWindowOn(const QRect& area);

// Asks the window manager to give a managed window the keyboard the way a pager asks it, which
// its focus-stealing prevention lets through: for a window the user asked for from outside the
// program (a key of the desktop, a command), which the desktop would otherwise leave unfocused.
void takeKeyboardFocus(WId window);

// Whether the window manager still holds a top-level window in a frame of its own; it lets go
// of a hidden window some moments after the hiding.
bool framedByWindowManager(WId window);

// Qt answers the mapping of a window twice on X: once for the MapNotify, with the whole window,
// and once for the Expose the server sent with it; each sends the window's whole picture to the
// server (under XWayland, two more copies of it each). Leaves out such an Expose of `window`
// where the first answer covers it: the server made it before it had carried out any later
// request of ours, the picture among them. Call before each showing.
void exposeEachMappingOnce(WId window);

// Sends the requests still buffered for the window system now. Needed where a change must
// reach the screen while no event comes in to send it, or before a blocking wait.
void sendPendingRequests();

} // namespace platform
