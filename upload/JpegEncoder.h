#pragma once

#include <QImage>
#include <QString>

// Writes `picture` as a JPEG file through libjpeg: quality 100, baseline, colour, the picture
// taken as 24-bit colour, everything else the library's compression defaults (YCbCr with its
// default chroma subsampling, standard Huffman tables, JFIF header).
// Throws Failure naming the file and the reason when it cannot be written.
void writeJpegFile(const QImage& picture, const QString& path);
