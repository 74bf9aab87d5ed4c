#pragma once

#include <QImage>
#include <QString>

// Writes `picture` as a PNG file through libpng: zlib level 9, the Sub filter on every row,
// not interlaced, image data in IDAT chunks of at most 65535 bytes, no transparency chunk.
// Pictures of 16 or more bits per pixel become 8-bit truecolour RGB; 8-bit and 1-bit indexed
// pictures become palette images of that depth.
// Throws Failure naming the file and the reason when it cannot be written.
void writePngFile(const QImage& picture, const QString& path);

// The largest IDAT chunk the encoder writes.
inline constexpr int PngIdatChunkLimit = 65535;
