#pragma once

#include <qwindowdefs.h>

namespace platform {

// Keeps a top-level window out of the taskbar and the pager. Call before each showing: the
// window manager may drop the mark when the window is hidden.
void keepOffTaskbar(WId window);

} // namespace platform
