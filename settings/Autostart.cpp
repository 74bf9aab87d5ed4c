#include "settings/Autostart.h"

#include "platform/Autostart.h"

#include <QDir>

void SetAutostart(const QString& name, bool on, const QString& suffix)
{
    const QString entry = QDir::toNativeSeparators(platform::autostartEntryPath(name));
    QString reason;
    if (!on) {
        if (!platform::removeAutostartEntry(name, &reason))
            throw Failure(QStringLiteral("The login entry \"%1\" could not be removed: %2")
                              .arg(entry, reason));
        return;
    }
    const QString program = platform::runningProgramPath();
    switch (platform::writeAutostartEntry(
        name, program, suffix.split(QLatin1Char(' '), Qt::SkipEmptyParts), &reason)) {
    case platform::AutostartWrite::Written:
        return;
    case platform::AutostartWrite::Unfit:
        throw AutostartUnfit(
            QStringLiteral(
                "\"%2\" is turned off: the program's path \"%1\" holds "
                "characters (such as %, a backslash, control characters or bytes that "
                "are no UTF-8 text) that a login entry cannot start. Move the program to a "
                "folder without them and tick it again.")
                .arg(QDir::toNativeSeparators(program), platform::autostartCaption()));
    case platform::AutostartWrite::Refused:
        break;
    }
    throw Failure(
        QStringLiteral("The login entry \"%1\" could not be written: %2").arg(entry, reason));
}
