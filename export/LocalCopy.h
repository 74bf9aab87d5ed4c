#pragma once

#include <QString>

class QIODevice;

class SettingsMap;

// The name of local copy number `n`: the folder exactly as stored, a separator, "scrn_",
// the number and the extension. A folder that already ends in a separator gets a second one.
QString localCopyName(const QString& saveTo, int n, const QString& extension);

// Makes the folder for local copies when it is missing: one level only, the parent must exist.
// The outcome is not reported; a missing folder shows up when the copy is written.
void createCopyFolder(const QString& saveTo);

// Whether the settings ask for a local copy: `save` on and `save_to` not empty.
bool localCopyWanted(const SettingsMap& settings);

struct LocalCopyResult
{
    bool written = false;
    QString target; // the name that was written, or the one that could not be
    QString reason; // the system's reason when not written
};

// Copies `source` to the first free local copy name with its extension (numbers from 1,
// gaps filled, each extension counted on its own). Never replaces an existing file, also
// when another program creates one at the same moment. A partly written copy is removed.
LocalCopyResult copyToFirstFreeName(const QString& source, const QString& saveTo,
                                    const QString& extension);
// The same from an open device (read from its start).
LocalCopyResult copyToFirstFreeName(QIODevice& in, const QString& saveTo, const QString& extension);

// What the user is told when the copy failed: where it could not be written, why, and where
// the picture is kept instead.
QString localCopyFailureText(const LocalCopyResult& copy, const QString& keptAt);
