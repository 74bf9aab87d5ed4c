/*
 * Supplies rows of R, G, B bytes from a picture in any format, converting the whole picture
 * beforehand only when its rows cannot be read directly.
 */
#include "export/TrueColourRows.h"

#include <utility>

namespace {

bool readsDirectly(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB888;
}

} // namespace

// buffer_ takes its size from source_, so source_ has to stay declared first.
TrueColourRows::TrueColourRows(const QImage& picture)
    : source_(readsDirectly(picture.format()) ? picture
                                              : picture.convertToFormat(QImage::Format_RGB32)),
      buffer_(static_cast<std::size_t>(source_.width()) * 3)
{
}

const std::uint8_t* TrueColourRows::row(int y)
{
    // constScanLine never detaches, so two encoders may read the same picture at once.
    const uchar* line = std::as_const(source_).constScanLine(y);
    // These rows are already R, G, B, so the pointer leads into the picture itself and buffer_ is
    // not touched.
    if (source_.format() == QImage::Format_RGB888)
        return line;
    const auto* pixels = reinterpret_cast<const QRgb*>(line);
    std::uint8_t* out = buffer_.data();
    for (int x = 0, w = source_.width(); x < w; ++x) {
        const QRgb p = pixels[x];
        *out++ = static_cast<std::uint8_t>(qRed(p));
        *out++ = static_cast<std::uint8_t>(qGreen(p));
        *out++ = static_cast<std::uint8_t>(qBlue(p));
    }
    return buffer_.data();
}
