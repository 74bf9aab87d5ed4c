#pragma once

#include "export/EncodingAhead.h"

#include <QImage>
#include <QString>

// The file that goes to the service: one of the two encodings of the picture.
struct KeptFile
{
    QString path;
    QString extension; // ".jpg" or ".png"
    bool isJpeg = true;
};

// The size of the file at `path` in bytes, or -1 when there is no such file.
qint64 fileSizeOrNone(const QString& path);

// Whether the PNG is kept: only when it is strictly smaller; a tie keeps the JPEG.
inline bool keepsPng(qint64 jpegSize, qint64 pngSize)
{
    return pngSize < jpegSize;
}

// Writes `base` + ".jpg" and `base` + ".png": the JPEG on a thread of its own beside the PNG's
// bands on every core, or taken from `prepared` where it still shows `picture`. The files are
// the same whatever was prepared. Returns when both are written.
// Throws Failure for the first file (JPEG before PNG) that could not be written.
void writeBothEncodings(const QImage& picture, const QString& base,
                        PreparedEncodings prepared = {});

// Compares the two files at `base`, deletes the larger one (the PNG on a tie) and names the
// other. A failed deletion is ignored.
KeptFile keepSmaller(const QString& base);

// The comment that is sent: the text as typed, or nothing when it is the field's placeholder.
QString uploadComment(const QString& commentText);

// The editor's comment field shows this when the user typed nothing.
inline QString commentPlaceholder()
{
    return QStringLiteral("Tag(s), comment");
}
