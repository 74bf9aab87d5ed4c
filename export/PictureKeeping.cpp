/*
 * Saves a picture to a lasting folder, from a file with keepFile() or from memory with
 * keepImage(). Both hand an open device to keepFrom(), which tries the copy folder first and
 * keepingFolder() next, stops at the first success and collects the reason of each refusal.
 * keepText() turns that outcome into a sentence for the user.
 */
#include "export/PictureKeeping.h"

#include "export/LocalCopy.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QStandardPaths>

namespace {

KeepOutcome keepFrom(QIODevice& in, const QString& extension, const QString& copyFolder)
{
    KeepOutcome outcome;
    QStringList folders;
    if (!copyFolder.isEmpty())
        folders << copyFolder;
    folders << keepingFolder();
    for (const QString& folder : folders) {
        // Only this folder is made, with its parents; any other missing copy folder stays missing
        // and ends up among the refusals.
        if (folder == keepingFolder())
            QDir().mkpath(folder);
        const LocalCopyResult copy = copyToFirstFreeName(in, folder, extension);
        if (copy.written) {
            outcome.kept = true;
            outcome.path = copy.target;
            return outcome;
        }
        outcome.refused
            << QStringLiteral("\"%1\": %2").arg(QDir::toNativeSeparators(copy.target), copy.reason);
    }
    return outcome;
}

} // namespace

QString keepingFolder()
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt returns an empty path when it cannot determine the location, and the result would then
    // start at the root.
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    return pictures + QStringLiteral("/Vantelo");
}

KeepOutcome keepFile(const QString& source, const QString& extension, const QString& copyFolder)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        KeepOutcome outcome;
        outcome.refused
            << QStringLiteral("\"%1\": %2").arg(QDir::toNativeSeparators(source), in.errorString());
        return outcome;
    }
    return keepFrom(in, extension, copyFolder);
}

KeepOutcome keepImage(const QImage& picture, const QString& copyFolder)
{
    QBuffer png;
    // The writer fills the buffer and keepFrom() reads it back, so both directions are needed.
    png.open(QIODevice::ReadWrite);
    QImageWriter writer(&png, "png");
    if (!writer.write(picture)) {
        KeepOutcome outcome;
        outcome.refused << writer.errorString();
        return outcome;
    }
    return keepFrom(png, QStringLiteral(".png"), copyFolder);
}

QString keepText(const KeepOutcome& outcome)
{
    if (outcome.kept)
        return QStringLiteral("The picture is kept at \"%1\".")
            .arg(QDir::toNativeSeparators(outcome.path));
    return QStringLiteral("The picture could not be kept: %1.")
        .arg(outcome.refused.join(QStringLiteral("; ")));
}
