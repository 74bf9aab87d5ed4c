#include "platform/Autostart.h"

namespace platform {
bool writeAutostartEntry(const QString&, const QString&) { return true; }
bool removeAutostartEntry(const QString&) { return true; }
QString autostartEntryPath(const QString&) { return {}; }
} // namespace platform
