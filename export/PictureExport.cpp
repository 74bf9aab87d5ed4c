/*
 * Puts the finished encodings on disk as two files with a common base name, then deletes the one
 * that is not kept. writeBothEncodings() has to return before keepSmaller() runs on the same base,
 * since the sizes are read from the files.
 */
#include "export/PictureExport.h"

#include "export/FileSink.h"
#include "shell/Failure.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

qint64 fileSizeOrNone(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir() ? info.size() : -1;
}

void writeBothEncodings(const QImage& picture, const QString& base, PreparedEncodings prepared)
{
    const PictureEncodings encoded = finishEncodings(picture, std::move(prepared));
    const QString jpegPath = base + QStringLiteral(".jpg");
    FileSink jpeg(jpegPath);
    // The encoder's reason is thrown only when the file could be opened; otherwise finish() below
    // reports the failed open.
    if (!encoded.jpegFailure.isEmpty() && !jpeg.failed())
        throw Failure(writeFailureText(jpegPath, encoded.jpegFailure));
    jpeg.write(encoded.jpeg.data(), encoded.jpeg.size());
    jpeg.finish();
    FileSink png(base + QStringLiteral(".png"));
    png.write(encoded.png.data(), encoded.png.size());
    png.finish();
}

KeptFile keepSmaller(const QString& base)
{
    const QString jpegPath = base + QStringLiteral(".jpg");
    const QString pngPath = base + QStringLiteral(".png");
    // Sizes of 500 and 499 bytes keep the PNG, 500 and 500 the JPEG.
    if (keepsPng(fileSizeOrNone(jpegPath), fileSizeOrNone(pngPath))) {
        QFile::remove(jpegPath);
        return {pngPath, QStringLiteral(".png"), false};
    }
    QFile::remove(pngPath);
    return {jpegPath, QStringLiteral(".jpg"), true};
}

QString uploadComment(const QString& commentText)
{
    return commentText == commentPlaceholder() ? QString() : commentText;
}
