#pragma once

#include <QRect>

namespace platform {

// Sway puts a newly mapped window, an XWayland one too, on the output that has its focus,
// whatever place the window asks for. Moves that focus, through sway's IPC socket, to the
// output that covers `area` of the desktop, so that a window made for that screen opens on it.
// Does nothing outside sway, or where no output covers `area` exactly.
void focusSwayOutputAt(const QRect& area);

} // namespace platform
