#pragma once

#include <QString>
#include <QStringList>

namespace platform {

enum class AutostartWrite {
    Written,
    Refused, // the system refused the write
    Unfit,   // no entry can start this program path with exactly these arguments
};

// An entry that starts `program` with `arguments` when the user logs in.
AutostartWrite writeAutostartEntry(const QString& name, const QString& program,
                                   const QStringList& arguments);
// Removing a missing entry succeeds.
bool removeAutostartEntry(const QString& name);
// Where the entry of `name` lives (for tests and messages).
QString autostartEntryPath(const QString& name);

} // namespace platform
