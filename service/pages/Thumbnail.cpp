/*
 * Turns an uploaded PNG or JPEG held in memory into a small JPEG, or nullopt when the bytes are
 * neither or cannot be decoded. makeThumbnail picks the decoder by the leading bytes. That decoder
 * refuses pictures over the pixel limit before it decodes any rows, then feeds 8-bit RGB rows one
 * at a time to a Shrinker, so the whole picture is never held decoded in one buffer here. Once the
 * last row is in, encodeJpeg reads the averages out of the Shrinker and compresses them. The
 * libraries' decoding and encoding errors come back by long jump to a setjmp in the function that
 * made the call and end as nullopt.
 */
#include "service/pages/Thumbnail.h"

#include "service/JpegErrors.h"
#include "service/PngMemory.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <png.h>

namespace service {
namespace {

constexpr int Quality = 82;

// Area averaging into the thumbnail: every picture pixel adds to the one thumbnail pixel it
// falls in. Sums for the thumbnail's pixels only, so rows may come in any order (as the passes
// of an interlaced PNG bring them).
class Shrinker
{
public:
    // Both sizes must be nonzero, since they are divided by here and in addRow; the callers see to
    // that. The scale is capped at 1, so a small picture keeps its size and every thumbnail pixel
    // gets at least one picture pixel once all rows are in.
    Shrinker(std::uint32_t width, std::uint32_t height) : inWidth_(width), inHeight_(height)
    {
        const double scale =
            std::min({1.0, double(ThumbnailWidth) / width, double(ThumbnailHeight) / height});
        // A very long, thin picture can round to 0 on its short side; it is kept at 1.
        width_ = std::max(1u, static_cast<unsigned>(std::lround(width * scale)));
        height_ = std::max(1u, static_cast<unsigned>(std::lround(height * scale)));
        sums_.assign(std::size_t(width_) * height_ * 3, 0);
        counts_.assign(std::size_t(width_) * height_, 0);
        // The column mapping is worked out once, as it is the same for each row. Shrinking 1000
        // columns to 250, column 7 goes to 7 * 250 / 1000 = 1. The result stays below width_
        // because x is below width.
        columns_.resize(width);
        for (std::uint32_t x = 0; x < width; ++x)
            columns_[x] = static_cast<unsigned>(std::uint64_t(x) * width_ / width);
    }

    // Pixels of picture row `y` as RGB, `step` columns apart from column `first`.
    void addRow(std::uint32_t y, const unsigned char* rgb, std::uint32_t count,
                std::uint32_t first = 0, std::uint32_t step = 1)
    {
        // Widened to 64 bits so the product cannot overflow; y must be below inHeight_ for the row
        // to lie inside the sums.
        const auto row = static_cast<std::size_t>(std::uint64_t(y) * height_ / inHeight_);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t x = first + i * step;
            if (x >= inWidth_)
                break;
            const std::size_t at = row * width_ + columns_[x];
            const unsigned char* pixel = rgb + std::size_t(i) * 3;
            sums_[at * 3] += pixel[0];
            sums_[at * 3 + 1] += pixel[1];
            sums_[at * 3 + 2] += pixel[2];
            ++counts_[at];
        }
    }

    unsigned width() const { return width_; }
    unsigned height() const { return height_; }

    std::vector<unsigned char> pixels() const
    {
        // Adding n / 2 rounds to nearest: values 10 and 11 give (21 + 1) / 2 = 11. A pixel nothing
        // fell into divides by 1 instead of 0 and comes out black.
        std::vector<unsigned char> out(sums_.size());
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            const std::uint64_t n = std::max<std::uint64_t>(1, counts_[i]);
            for (int c = 0; c < 3; ++c)
                out[i * 3 + c] = static_cast<unsigned char>((sums_[i * 3 + c] + n / 2) / n);
        }
        return out;
    }

private:
    std::uint32_t inWidth_, inHeight_;
    unsigned width_ = 1, height_ = 1;
    // Wide enough for any number of pixels falling into one.
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> counts_;
    // Thumbnail column for each picture column.
    std::vector<unsigned> columns_;
};

// The JPEG buffer is allocated by libjpeg with malloc, so it must go back through free, not
// delete.
struct FreeDeleter
{
    void operator()(unsigned char* p) const { std::free(p); }
};

std::optional<std::string> encodeJpeg(const Shrinker& shrunk)
{
    const std::vector<unsigned char> pixels = shrunk.pixels();
    jpeg_compress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegFail;
    error.mgr.output_message = jpegQuiet;
    jpeg_create_compress(&cinfo);
    struct Release
    {
        jpeg_compress_struct* cinfo;
        ~Release() { jpeg_destroy_compress(cinfo); }
    } release{&cinfo};
    // Starting from null and 0 makes libjpeg allocate the buffer and grow it as needed. Destroying
    // the compressor does not free it; that is left to this function.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg reports its failures by long jump; nothing with a destructor is made across it.
    if (setjmp(error.jump)) {
        std::free(buffer);
        return std::nullopt;
    }
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = shrunk.width();
    cinfo.image_height = shrunk.height();
    cinfo.input_components = 3;
    // Must be set before jpeg_set_defaults, which chooses the file's colour space from it; the
    // quality follows because the defaults would overwrite it.
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, Quality, TRUE);
    // Huffman tables fitted to this picture: an extra pass for a smaller file.
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() +
                                            std::size_t(cinfo.next_scanline) * shrunk.width() * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Takes the buffer before the copy, so it is freed even if making the string throws. The size
    // is final only after jpeg_finish_compress.
    std::unique_ptr<unsigned char, FreeDeleter> owned(buffer);
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

std::optional<std::string> fromJpeg(std::string_view bytes, std::uint64_t maxPixels)
{
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegFail;
    error.mgr.output_message = jpegQuiet;
    jpeg_create_decompress(&cinfo);
    struct Release
    {
        jpeg_decompress_struct* cinfo;
        ~Release() { jpeg_destroy_decompress(cinfo); }
    } release{&cinfo};
    // Declared ahead of setjmp so that the return after a long jump still destroys them.
    std::unique_ptr<Shrinker> shrinker;
    std::vector<unsigned char> line, rgb;
    if (setjmp(error.jump))
        return std::nullopt;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    // The limit is on the full size in the header, not on the reduced size decoded below.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        std::uint64_t(cinfo.image_width) * cinfo.image_height > maxPixels)
        return std::nullopt;
    // libjpeg turns YCCK into CMYK but neither into RGB, so those two are converted by hand below.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // libjpeg decodes at 1/2, 1/4 or 1/8 of the size at a fraction of the cost: the smallest
    // that is still no smaller than the thumbnail.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    // Tried from the greatest reduction down, and both sides must still cover the box. If the box
    // were 300 by 200, a 4000 by 1000 picture would fail at 1/8 (500 by 125) and pass at 1/4 (1000
    // by 250).
    for (unsigned denom : {8u, 4u, 2u})
        if (cinfo.image_width / denom >= ThumbnailWidth &&
            cinfo.image_height / denom >= ThumbnailHeight) {
            cinfo.scale_denom = denom;
            break;
        }
    jpeg_start_decompress(&cinfo);
    // The output size is known only after jpeg_start_decompress, and it is the reduced one that
    // the rows arrive in.
    shrinker = std::make_unique<Shrinker>(cinfo.output_width, cinfo.output_height);
    line.resize(std::size_t(cinfo.output_width) * cinfo.output_components);
    rgb.resize(std::size_t(cinfo.output_width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, which moves output_scanline on.
        const std::uint32_t y = cinfo.output_scanline;
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        const unsigned char* from = line.data();
        if (cmyk) {
            // Adobe's CMYK is stored inverted: each channel times K gives the colour.
            for (std::uint32_t x = 0; x < cinfo.output_width; ++x) {
                // A stored 200 with K at 128 gives 200 * 128 / 255 = 100; K at 255 leaves the
                // channel as it is.
                const unsigned k = from[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    rgb[x * 3 + c] = static_cast<unsigned char>(from[x * 4 + c] * k / 255);
            }
            from = rgb.data();
        }
        shrinker->addRow(y, from, cinfo.output_width);
    }
    jpeg_finish_decompress(&cinfo);
    return encodeJpeg(*shrinker);
}

std::optional<std::string> fromPng(std::string_view bytes, std::uint64_t maxPixels)
{
    PngReader reader{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    struct Release
    {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    std::unique_ptr<Shrinker> shrinker;
    std::vector<unsigned char> line, rgb;
    if (setjmp(png_jmpbuf(png)))
        return std::nullopt;
    png_set_read_fn(png, &reader, pngRead);
    // Text, profiles and every chunk the picture does not need are skipped unread.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    static const png_byte skipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0tIME\0pCAL\0sCAL\0hIST";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, 10);
    // Bounds on how many extra chunks libpng keeps and on the memory one chunk may take, here 1
    // MiB.
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || std::uint64_t(width) * height > maxPixels)
        return std::nullopt;
    // Every kind of PNG as 8-bit RGB, with its alpha when it has any.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    // Applies the conversions asked for above to info; the channel count and row size read before
    // this call would still describe the file's own format.
    png_read_update_info(png, info);
    const bool alpha = png_get_channels(png, info) == 4;
    // The row buffers below are sized for 3 or 4 bytes a pixel, so any other layout is turned away
    // before libpng writes into them.
    if (png_get_rowbytes(png, info) != std::size_t(width) * (alpha ? 4 : 3))
        return std::nullopt;
    shrinker = std::make_unique<Shrinker>(width, height);
    line.resize(std::size_t(width) * 4);
    rgb.resize(std::size_t(width) * 3);
    // An interlaced picture's passes come as they are (each a sparse grid of its pixels), not
    // put together into a whole picture first.
    const int passes = interlaced ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        const png_uint_32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        // A small picture leaves some passes empty: 4 columns give none for the second pass.
        // libpng steps over such passes itself, so reading a row here would take one from a later
        // pass.
        if (rows == 0 || columns == 0)
            continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, line.data(), nullptr);
            if (alpha)
                for (png_uint_32 x = 0; x < columns; ++x) {
                    // JPEG has no transparency, so the pixel is laid over white: 100 at alpha 128
                    // becomes (12800 + 32385) / 255 = 177, and alpha 0 gives plain white.
                    const unsigned a = line[x * 4 + 3];
                    for (int c = 0; c < 3; ++c)
                        rgb[x * 3 + c] = static_cast<unsigned char>(
                            (line[x * 4 + c] * a + 255 * (255 - a)) / 255);
                }
            const unsigned char* from = alpha ? rgb.data() : line.data();
            // The row and columns of the pass are mapped back to the full picture. In the second
            // pass, row 2 is picture row 16 and its pixels belong to columns 4, 12, 20 and so on,
            // 8 apart.
            if (interlaced)
                shrinker->addRow(PNG_ROW_FROM_PASS_ROW(r, pass), from, columns,
                                 PNG_COL_FROM_PASS_COL(0, pass), 1u << PNG_PASS_COL_SHIFT(pass));
            else
                shrinker->addRow(r, from, columns);
        }
    }
    return encodeJpeg(*shrinker);
}

} // namespace

// The type is judged by content alone. maxPixels limits width times height of the picture as
// stored.
std::optional<std::string> makeThumbnail(std::string_view picture, std::uint64_t maxPixels)
{
    static constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);
    // For a picture under 8 bytes substr gives a shorter view, which cannot match, so no length
    // check is needed.
    if (picture.substr(0, 8) == pngSignature)
        return fromPng(picture, maxPixels);
    // The casts matter where char is signed: 0xff would otherwise compare as -1.
    if (picture.size() > 3 && static_cast<unsigned char>(picture[0]) == 0xff &&
        static_cast<unsigned char>(picture[1]) == 0xd8)
        return fromJpeg(picture, maxPixels);
    return std::nullopt;
}

} // namespace service
