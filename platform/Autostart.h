#pragma once

#include <QString>
#include <QStringList>

namespace platform {

enum class AutostartWrite {
    Written,
    Refused, // the system refused the write
    Unfit,   // no entry can start this program path with exactly these arguments
};

// An entry that starts `program` with `arguments` when the user logs in. When refused,
// `reason` (when given) receives the system's reason.
AutostartWrite writeAutostartEntry(const QString& name, const QString& program,
                                   const QStringList& arguments, QString* reason = nullptr);
// Removing a missing entry succeeds.
bool removeAutostartEntry(const QString& name, QString* reason = nullptr);
// The running program file as the system names it. A name that is no text in the file
// system's encoding shows its stray bytes as replacement characters, so no entry takes it.
QString runningProgramPath();
// Where the entry of `name` lives (for tests and messages).
QString autostartEntryPath(const QString& name);
// The option's caption as the system's users know it ("Start at login", "Start with Windows").
QString autostartCaption();

} // namespace platform
