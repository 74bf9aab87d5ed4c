#pragma once

#include <QRect>

#include <optional>

namespace platform {

// The rectangle of the desktop's panel (taskbar) on the primary screen, from the work area
// the window manager reports; nullopt when no panel takes room there.
std::optional<QRect> taskbarRect();

} // namespace platform
