#pragma once

#include <QString>
#include <QStringList>

class QImage;

// A picture that did not reach the service is not lost: it is kept in the local-copy folder
// when the user has one, otherwise in a folder of the user's own.

// The user's own folder for such pictures: "Vantelo" in the Pictures folder.
QString keepingFolder();

struct KeepOutcome
{
    bool kept = false;
    QString path;        // where the picture is, when kept
    QStringList refused; // each place tried in vain, with the system's reason
};

// Copies the file at `source` to the first free "scrn_" name: in `copyFolder` first (empty:
// none), then in keepingFolder().
KeepOutcome keepFile(const QString& source, const QString& extension, const QString& copyFolder);

// Writes `picture` as PNG (lossless) to the first free name, in the same order.
KeepOutcome keepImage(const QImage& picture, const QString& copyFolder);

// What the user is told: where the picture is, or where it could not be kept and why.
QString keepText(const KeepOutcome& outcome);
