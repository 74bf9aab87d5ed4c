#pragma once

#include "platform/GlobalHotkeys.h"

namespace platform {

// The hotkeys of a Wayland session: through the desktop portal's GlobalShortcuts interface
// where the desktop offers it, otherwise none (the desktop's own key settings start
// `vantelo -capture`, and the backend says so).
std::unique_ptr<GlobalHotkeys> createPortalHotkeys();

// The name the portal's shortcut triggers give a key of the program's numbering ("s", "F5",
// "Delete"); empty for a key without one.
QString portalKeyName(quint32 virtualKey);

// A trigger as the portal writes it: "CTRL+ALT+s".
QString portalTrigger(quint32 modifiers, quint32 virtualKey);

} // namespace platform
