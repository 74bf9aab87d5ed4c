/*
 * Puts a picture into a folder under the first unused numbered name. copyToFirstFreeName() walks
 * the numbers, skips the names that taken() finds, and lets writeNewFile() create and fill the
 * file; the `existed` flag that comes back decides between trying the next number and giving up.
 * The settings test, the making of the folder and the failure text are separate steps for the
 * callers.
 */
#include "export/LocalCopy.h"

#include "export/FileSink.h"
#include "settings/SettingsMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString localCopyName(const QString& saveTo, int n, const QString& extension)
{
    // For example, "C:/pics", 3 and ".png" give "C:/pics/scrn_3.png".
    return saveTo + QStringLiteral("/scrn_") + QString::number(n) + extension;
}

void createCopyFolder(const QString& saveTo)
{
    if (saveTo.isEmpty() || QFileInfo(saveTo).isDir())
        return;
    QDir().mkdir(saveTo); // mkdir, not mkpath: a missing parent is not created
}

bool localCopyWanted(const SettingsMap& settings)
{
    return settings.get(QStringLiteral("save")).isOn() &&
           !settings.get(QStringLiteral("save_to")).text().isEmpty();
}

namespace {

bool taken(const QString& name)
{
    const QFileInfo info(name);
    // exists() follows a link and is false when its target is gone, yet the name is occupied; the
    // second test catches that.
    return info.exists() || info.isSymLink();
}

// Copies `in` into a file that must not exist yet. False with the reason when it fails;
// a file it created is removed again.
bool writeNewFile(QIODevice& in, const QString& target, QString& reason, bool& existed)
{
    QFile out(target);
    existed = false;
    // NewOnly makes the open fail when the name exists, so the test and the creation are one step
    // and another program's file is not overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        existed = taken(target);
        reason = out.errorString();
        return false;
    }
    // For failures once the open has succeeded: the file was created here, so removing it deletes
    // nobody else's.
    const auto failWith = [&](const QString& why) {
        reason = why;
        out.close();
        QFile::remove(target);
        return false;
    };
    // An earlier attempt, or the code that filled the device, may have left it at its end; without
    // this the copy would lack data or be empty.
    if (!in.seek(0))
        return failWith(in.errorString());
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return failWith(in.errorString());
        if (got == 0)
            break;
        if (!writeWhole(out, block.constData(), got))
            return failWith(out.errorString());
    }
    if (!out.flush())
        return failWith(out.errorString());
    out.close();
    // Closing can fail as well, and a copy counts as written only after this test. The file is
    // already closed here, so failWith is not used.
    if (out.error() != QFileDevice::NoError) {
        reason = out.errorString();
        QFile::remove(target);
        return false;
    }
    return true;
}

} // namespace

LocalCopyResult copyToFirstFreeName(const QString& source, const QString& saveTo,
                                    const QString& extension)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        LocalCopyResult result;
        // No name was tried yet, so the result names number 1 to give the failure text a target.
        result.target = localCopyName(saveTo, 1, extension);
        result.reason = in.errorString();
        return result;
    }
    return copyToFirstFreeName(in, saveTo, extension);
}

LocalCopyResult copyToFirstFreeName(QIODevice& in, const QString& saveTo, const QString& extension)
{
    LocalCopyResult result;
    // With scrn_1 and scrn_3 present, the copy becomes scrn_2 and the one after it scrn_4.
    for (int n = 1;; ++n) {
        const QString name = localCopyName(saveTo, n, extension);
        if (taken(name))
            continue;
        bool existed = false;
        result.target = name;
        if (writeNewFile(in, name, result.reason, existed)) {
            result.written = true;
            result.reason.clear();
            return result;
        }
        if (!existed)
            return result; // the folder refuses it; another number would not help
        // Another program took the name between the test and the write: try the next one.
    }
}

QString localCopyFailureText(const LocalCopyResult& copy, const QString& keptAt)
{
    return QStringLiteral("The local copy could not be written to \"%1\": %2.\n"
                          "The picture is kept at \"%3\".")
        .arg(QDir::toNativeSeparators(copy.target), copy.reason, QDir::toNativeSeparators(keptAt));
}
