#pragma once

#include "platform/Clipboard.h"

namespace platform {

// The Wayland clipboard through wl-copy, which serves the text from a process of its own: the
// compositor takes no clipboard from an XWayland client without the focus, and the text
// outlives the program. wl-copy runs beside the GUI thread; when it fails, the text goes to
// `fallback` (XWayland's clipboard, passed on while one of the program's windows has the focus)
// and the first failure is told. Null where wl-copy is not installed.
std::unique_ptr<Clipboard> createWlCopyClipboard(std::unique_ptr<Clipboard> fallback);

} // namespace platform
