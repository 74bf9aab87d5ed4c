#include "export/PngEncoder.h"

#include "export/FileSink.h"
#include "export/TrueColourRows.h"
#include "shell/Failure.h"

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

namespace {

struct ErrorState
{
    std::array<char, 256> message;
};

[[noreturn]] void onError(png_structp png, png_const_charp text)
{
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    std::strncpy(state->message.data(), text, state->message.size() - 1);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void writeData(png_structp png, png_bytep data, png_size_t size)
{
    static_cast<FileSink*>(png_get_io_ptr(png))->write(data, size);
}

void flushData(png_structp) {}

// How the rows reach libpng: truecolour rows made on the fly, or the picture's own index rows.
struct Layout
{
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    std::vector<png_color> palette;
    QImage indexed; // palette pictures only
};

Layout layoutOf(const QImage& picture)
{
    Layout layout;
    QImage indexed;
    if (picture.format() == QImage::Format_Indexed8) {
        indexed = picture;
        layout.bitDepth = 8;
    } else if (picture.format() == QImage::Format_Mono ||
               picture.format() == QImage::Format_MonoLSB) {
        indexed = picture.convertToFormat(QImage::Format_Mono); // PNG packs the leftmost pixel high
        layout.bitDepth = 1;
    } else {
        return layout;
    }
    const QList<QRgb> table = indexed.colorTable();
    if (table.isEmpty() || table.size() > (1 << layout.bitDepth))
        return layout; // not a usable palette: write it as truecolour
    layout.colourType = PNG_COLOR_TYPE_PALETTE;
    for (QRgb c : table)
        layout.palette.push_back(png_color{static_cast<png_byte>(qRed(c)),
                                           static_cast<png_byte>(qGreen(c)),
                                           static_cast<png_byte>(qBlue(c))});
    layout.indexed = indexed;
    return layout;
}

// The part that runs under libpng's error jump: no object with a destructor lives here.
bool compress(png_structp png, png_infop info, const QImage& picture, const Layout& layout,
              TrueColourRows* rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()),
                 static_cast<png_uint_32>(picture.height()), layout.bitDepth, layout.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    png_set_compression_level(png, 9);
    // Plain zlib at level 9; libpng would otherwise switch to its own strategy for filtered rows.
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    // The deflate output block is also the size of each IDAT chunk.
    png_set_compression_buffer_size(png, PngIdatChunkLimit);
    png_write_info(png, info);
    for (int y = 0, h = picture.height(); y < h; ++y)
        png_write_row(png, rows ? rows->row(y) : layout.indexed.constScanLine(y));
    png_write_end(png, info);
    return true;
}

} // namespace

void writePngFile(const QImage& picture, const QString& path)
{
    FileSink sink(path);
    if (sink.failed())
        sink.finish(); // reports why the file could not be opened
    const Layout layout = layoutOf(picture);
    std::optional<TrueColourRows> rows;
    if (layout.colourType != PNG_COLOR_TYPE_PALETTE)
        rows.emplace(picture);

    ErrorState state{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (!png)
        throw Failure(writeFailureText(path, QStringLiteral("Out of memory")));
    png_infop info = png_create_info_struct(png);
    bool done = false;
    if (info) {
        png_set_write_fn(png, &sink, writeData, flushData);
        done = compress(png, info, picture, layout, rows ? &*rows : nullptr);
    } else {
        std::strncpy(state.message.data(), "Out of memory", state.message.size() - 1);
    }
    png_destroy_write_struct(&png, &info);
    if (!done && !sink.failed())
        throw Failure(writeFailureText(path, QString::fromLocal8Bit(state.message.data())));
    sink.finish();
}
