#include "upload/PictureExport.h"

#include "upload/JpegEncoder.h"
#include "upload/PngEncoder.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <future>

qint64 fileSizeOrNone(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir() ? info.size() : -1;
}

void writeBothEncodings(const QImage& picture, const QString& base)
{
    // Each encoder reads the same shared picture without changing it and writes its own file,
    // so running them side by side gives the same bytes as running them in turn.
    auto jpeg =
        std::async(std::launch::async, [&picture, jpegPath = base + QStringLiteral(".jpg")] {
            writeJpegFile(picture, jpegPath);
        });
    std::exception_ptr pngFailure;
    try {
        writePngFile(picture, base + QStringLiteral(".png"));
    } catch (...) {
        pngFailure = std::current_exception();
    }
    jpeg.get(); // a JPEG failure is reported first, as when the JPEG is written first
    if (pngFailure)
        std::rethrow_exception(pngFailure);
}

KeptFile keepSmaller(const QString& base)
{
    const QString jpegPath = base + QStringLiteral(".jpg");
    const QString pngPath = base + QStringLiteral(".png");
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
