#pragma once

#include <QString>

namespace platform {

// An entry that starts a program when the user logs in.
// `commandLine` is the program path in double quotes followed by its arguments.
bool writeAutostartEntry(const QString& name, const QString& commandLine);
// Removing a missing entry succeeds.
bool removeAutostartEntry(const QString& name);
// Where the entry of `name` lives (for tests and messages).
QString autostartEntryPath(const QString& name);

} // namespace platform
