#pragma once

#include "platform/Clipboard.h"

namespace platform {

// The Wayland clipboard through wl-copy, which serves the text from a process of its own: the
// compositor takes no clipboard from an XWayland client without the focus, and the text
// outlives the program. Null where wl-copy is not installed.
std::unique_ptr<Clipboard> createWlCopyClipboard();

} // namespace platform
