#include "platform/DesktopGeometry.h"

namespace platform {
std::optional<QRect> taskbarRect() { return std::nullopt; }
} // namespace platform
