#include "settings/Autostart.h"

#include "platform/Autostart.h"
#include "shell/Failure.h"

#include <QCoreApplication>

void SetAutostart(const QString& name, bool on, const QString& suffix)
{
    if (!on) {
        // A stale entry only starts the program once too often; not worth stopping a save.
        platform::removeAutostartEntry(name);
        return;
    }
    const QString commandLine =
        QLatin1Char('"') + QCoreApplication::applicationFilePath() + QLatin1Char('"') + suffix;
    if (!platform::writeAutostartEntry(name, commandLine))
        throw Failure(QStringLiteral("Failed to set data for '%1'").arg(name));
}
