/*
 * Turns rows of a QImage into Sub-filtered PNG lines, and such lines back into RGB bytes.
 * pngLayoutOf chooses truecolour or palette, and the other functions take their sizes and steps
 * from that layout, so it must come from the same picture. filterLines fetches each row through
 * pngRow, which points into the picture where the bytes already fit and otherwise fills a scratch
 * row. rgbFromLine undoes the filter for one line and looks up palette colours.
 */
#include "export/PngLines.h"

#include <utility>

namespace {

bool readsAsRgb32(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

// Swaps nibbles, then bit pairs, then single bits: 0x01 becomes 0x10, 0x40 and at last 0x80.
// MonoLSB keeps the leftmost pixel in the lowest bit, PNG in the highest.
std::uint8_t reversedBits(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xf0) >> 4 | (b & 0x0f) << 4);
    b = static_cast<std::uint8_t>((b & 0xcc) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xaa) >> 1 | (b & 0x55) << 1);
}

// One row's pixels in PNG order; `scratch` holds rowBytes() bytes when a conversion is needed.
const std::uint8_t* pngRow(const QImage& picture, const PngLayout& layout, int y,
                           std::uint8_t* scratch, QImage& converted, int& convertedFirst)
{
    const QImage::Format format = picture.format();
    if (layout.colourType == 3) {
        const uchar* line = picture.constScanLine(y);
        // Unused low bits in the last byte: width 13 leaves 3, so the mask below keeps 0xf8; width
        // 16 leaves none.
        const int spare = layout.bitDepth == 1 ? (8 - layout.width % 8) % 8 : 0;
        if (format != QImage::Format_MonoLSB && spare == 0)
            return line; // Indexed8 and Mono already are PNG's order
        const std::size_t n = layout.rowBytes();
        for (std::size_t i = 0; i < n; ++i)
            scratch[i] = format == QImage::Format_MonoLSB ? reversedBits(line[i]) : line[i];
        // The bits after the last pixel are zero, whatever the picture's padding holds.
        scratch[n - 1] = static_cast<std::uint8_t>(scratch[n - 1] & (0xff << spare));
        return scratch;
    }
    if (format == QImage::Format_RGB888)
        return picture.constScanLine(y);
    const QRgb* pixels;
    if (readsAsRgb32(format)) {
        pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    } else {
        // Other formats go through 32-bit colour, a block of rows at a time.
        constexpr int Block = 64;
        // Rows are asked for in rising order, so one conversion serves 64 calls: a block begun at
        // row 100 lasts through row 163. Near the bottom the copy reaches past the picture, but
        // those extra rows are not read.
        if (converted.isNull() || y < convertedFirst || y >= convertedFirst + converted.height()) {
            convertedFirst = y;
            converted =
                picture.copy(0, y, picture.width(), Block).convertToFormat(QImage::Format_RGB32);
        }
        pixels = reinterpret_cast<const QRgb*>(
            std::as_const(converted).constScanLine(y - convertedFirst));
    }
    std::uint8_t* out = scratch;
    for (int x = 0; x < layout.width; ++x) {
        const QRgb p = pixels[x];
        *out++ = static_cast<std::uint8_t>(qRed(p));
        *out++ = static_cast<std::uint8_t>(qGreen(p));
        *out++ = static_cast<std::uint8_t>(qBlue(p));
    }
    return scratch;
}

} // namespace

std::size_t PngLayout::rowBytes() const
{
    // Widened first, so that the multiplication by 3 is not done in int.
    const auto w = static_cast<std::size_t>(width);
    if (colourType == 2)
        return w * 3;
    // Rounded up to whole bytes: 13 one-bit pixels take (13 + 7) / 8 = 2.
    return bitDepth == 1 ? (w + 7) / 8 : w;
}

PngLayout pngLayoutOf(const QImage& picture)
{
    PngLayout layout;
    layout.width = picture.width();
    layout.height = picture.height();
    int depth = 0;
    if (picture.format() == QImage::Format_Indexed8)
        depth = 8;
    else if (picture.format() == QImage::Format_Mono || picture.format() == QImage::Format_MonoLSB)
        depth = 1;
    const QList<QRgb> table = picture.colorTable();
    // A palette must have an entry and fit the depth, at most 2 colours for 1 bit and 256 for 8.
    // Otherwise the default truecolour layout stands, and pngRow converts the indexed rows to
    // 32-bit colour.
    if (depth == 0 || table.isEmpty() || table.size() > (1 << depth))
        return layout; // not a usable palette: written as truecolour
    layout.colourType = 3;
    layout.bitDepth = depth;
    for (QRgb c : table)
        layout.palette.push_back({static_cast<std::uint8_t>(qRed(c)),
                                  static_cast<std::uint8_t>(qGreen(c)),
                                  static_cast<std::uint8_t>(qBlue(c))});
    return layout;
}

void filterLines(const QImage& picture, const PngLayout& layout, int first, int end,
                 std::uint8_t* out)
{
    const std::size_t n = layout.rowBytes();
    const std::size_t d = layout.filterDistance();
    // Both buffers belong to this call, so bands filtered on different threads share nothing
    // writable.
    std::vector<std::uint8_t> scratch(n);
    QImage converted;
    int convertedFirst = 0;
    for (int y = first; y < end; ++y) {
        const std::uint8_t* row =
            pngRow(picture, layout, y, scratch.data(), converted, convertedFirst);
        *out++ = 1; // Sub
        // The first pixel has no left neighbour and is stored as it is.
        for (std::size_t i = 0; i < d && i < n; ++i)
            out[i] = row[i];
        // Differences wrap modulo 256: 10 after 250 is stored as 16, and 16 + 250 gives 10 again
        // when read back.
        for (std::size_t i = d; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - row[i - d]);
        out += n;
    }
}

void rgbFromLine(const PngLayout& layout, const std::uint8_t* line, std::uint8_t* rgb)
{
    // The filter type is skipped unchecked: the line must be one that filterLines made with this
    // layout.
    const std::uint8_t* filtered = line + 1;
    const std::size_t n = layout.rowBytes();
    if (layout.colourType == 2) {
        // Adds to bytes already restored in `rgb`, so this has to run from left to right.
        for (std::size_t i = 0; i < n; ++i)
            rgb[i] = static_cast<std::uint8_t>(filtered[i] + (i >= 3 ? rgb[i - 3] : 0));
        return;
    }
    std::uint8_t previous = 0;
    for (int x = 0; x < layout.width; ++x) {
        int index;
        if (layout.bitDepth == 8) {
            previous = static_cast<std::uint8_t>(filtered[x] + previous);
            index = previous;
        } else {
            // A byte is unfiltered when its first pixel is reached.
            if (x % 8 == 0)
                previous = static_cast<std::uint8_t>(filtered[x / 8] + previous);
            // The leftmost pixel is the top bit: pixel 10 is in byte 1, shifted down by 5.
            index = (previous >> (7 - x % 8)) & 1;
        }
        // An index beyond a short palette gives black instead of reading past its end.
        const auto& c = index < static_cast<int>(layout.palette.size())
                            ? layout.palette[static_cast<std::size_t>(index)]
                            : std::array<std::uint8_t, 3>{0, 0, 0};
        rgb[3 * x] = c[0];
        rgb[3 * x + 1] = c[1];
        rgb[3 * x + 2] = c[2];
    }
}
