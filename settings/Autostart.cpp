#include "settings/Autostart.h"

#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>

void SetAutostart(const QString& name, bool on, const QString& suffix)
{
    if (!on) {
        // A stale entry only starts the program once too often; not worth stopping a save.
        platform::removeAutostartEntry(name);
        return;
    }
    const QString program = QCoreApplication::applicationFilePath();
    switch (platform::writeAutostartEntry(name, program,
                                          suffix.split(QLatin1Char(' '), Qt::SkipEmptyParts))) {
    case platform::AutostartWrite::Written:
        return;
    case platform::AutostartWrite::Unfit:
        throw AutostartUnfit(
            QStringLiteral("\"Start with Windows\" was not turned on: the program's path \"%1\" "
                           "holds characters (such as % or control characters) that a login "
                           "entry cannot start. Move the program to a folder without them and "
                           "try again.")
                .arg(QDir::toNativeSeparators(program)));
    case platform::AutostartWrite::Refused:
        break;
    }
    throw Failure(QStringLiteral("Failed to set data for '%1'").arg(name));
}
