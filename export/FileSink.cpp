/*
 * Carries bytes to an unbuffered file. The text in reason_ is the state that tells whether
 * something went wrong: it is set through fail(), and once it is set write() sends nothing more.
 * The owner calls finish() last, because only there the text becomes an exception.
 */
#include "export/FileSink.h"

#include "shell/Failure.h"

#include <QDir>

QString writeFailureText(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot write file \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), reason);
}

bool writeWhole(QFile& file, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        // A return of 0 counts as a failure too; otherwise the loop could spin without progress.
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

FileSink::FileSink(const QString& path) : path_(path), file_(path)
{
    // The encoders hand over large blocks; a second buffer would only copy them again.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(file_.errorString());
}

void FileSink::write(const void* data, std::size_t size)
{
    if (failed() || size == 0)
        return;
    if (!writeWhole(file_, static_cast<const char*>(data), static_cast<qint64>(size)))
        fail(file_.errorString());
}

void FileSink::finish()
{
    if (file_.isOpen()) {
        if (!failed() && !file_.flush())
            fail(file_.errorString());
        file_.close();
        if (!failed() && file_.error() != QFileDevice::NoError)
            fail(file_.errorString());
    }
    if (failed())
        throw Failure(writeFailureText(path_, reason_));
}

void FileSink::fail(const QString& reason)
{
    // failed() tests reason_ for emptiness, so an empty reason is replaced by a text. A later
    // failure does not overwrite the first.
    if (reason_.isEmpty())
        reason_ = reason.isEmpty() ? QStringLiteral("Unknown error") : reason;
}
