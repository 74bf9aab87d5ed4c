#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Writes `picture` as a JPEG file through libjpeg: quality 100, baseline, colour, the picture
// taken as 24-bit colour, everything else the library's compression defaults (YCbCr with its
// default chroma subsampling, standard Huffman tables, JFIF header).
// Throws Failure naming the file and the reason when it cannot be written.
void writeJpegFile(const QImage& picture, const QString& path);

// The rows of a picture as 24-bit colour (R, G, B bytes), asked for from the top; a row stays
// valid until the next one is asked for. A null row gives up the encoding.
using JpegRows = std::function<const std::uint8_t*(int y)>;

// The same JPEG as writeJpegFile makes, from `rows`, into memory. Nothing when the rows gave up
// or the library failed; then `failure`, when given, holds the library's message if it failed.
std::optional<std::vector<std::uint8_t>> encodeJpeg(int width, int height, const JpegRows& rows,
                                                    QString* failure = nullptr);
