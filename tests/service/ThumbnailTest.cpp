// The thumbnail maker on every kind of PNG and JPEG: the size it fits into, and the colours
// where they belong (a picture whose left half is one colour and right half another).
#include <csetjmp>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "service/pages/Thumbnail.h"

namespace {

// One pixel with 8 bits per channel. The expected colours and the decoded ones share this type;
// since JPEG has no alpha, `Decoded::at` reports 255 there and `near` leaves it out.
struct Rgba
{
    unsigned char r, g, b, a;
};

// libpng hands over its output in pieces of its own choosing. The pointer given to
// `png_set_write_fn` comes back here as the string to extend, so that string must outlive the
// writing.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}
void pngFlush(png_structp) {}

// A PNG of the colour type and depth, every pixel from `at`. Palette pictures take the colours
// as given by `palette`; `extra` chunks go before the image data.
std::string png(int width, int height, int colorType, int depth, bool interlaced,
                const std::function<Rgba(int, int)>& at, const std::vector<Rgba>& palette = {},
                const std::string& extra = {})
{
    std::string out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng reports an error by jumping back to this point with a non-zero value. The case then
    // fails visibly and goes on with an empty picture.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        ADD_FAILURE() << "libpng refused to write";
        return {};
    }
    png_set_write_fn(p, &out, pngWrite, pngFlush);
    png_set_IHDR(p, info, width, height, depth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (const Rgba& c : palette)
        colours.push_back({c.r, c.g, c.b});
    if (!colours.empty())
        png_set_PLTE(p, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(p, info);
    // `extra` is a four-letter chunk type followed by its data; libpng adds the length and
    // checksum itself. It must come after `png_write_info` and before the rows to stand ahead of
    // the image data.
    if (!extra.empty())
        png_write_chunk(p, reinterpret_cast<png_const_bytep>(extra.data()),
                        reinterpret_cast<png_const_bytep>(extra.data() + 4), extra.size() - 4);
    const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : colorType == PNG_COLOR_TYPE_RGB     ? 3
                         : colorType == PNG_COLOR_TYPE_GRAY    ? 1
                                                               : 1;
    const int bytesPer = depth == 16 ? 2 : 1;
    std::vector<std::vector<png_byte>> rows(height);
    std::vector<png_bytep> pointers;
    for (int y = 0; y < height; ++y) {
        auto& row = rows[y];
        // The zeros matter: palette pixels are OR-ed into their byte below. One byte per sample is
        // more than a packed row of 1 or 4 bits needs.
        row.assign(static_cast<std::size_t>(width) * channels * bytesPer + 1, 0);
        for (int x = 0; x < width; ++x) {
            const Rgba c = at(x, y);
            if (colorType == PNG_COLOR_TYPE_PALETTE) {
                unsigned index = 0;
                // Looks the colour up by red, green and blue. A colour missing from the palette
                // becomes entry 0, and of equal entries the last one wins.
                for (unsigned i = 0; i < palette.size(); ++i)
                    if (palette[i].r == c.r && palette[i].g == c.g && palette[i].b == c.b)
                        index = i;
                const int perByte = 8 / depth;
                // PNG packs the leftmost pixel into the highest bits. At depth 4 a byte holds two
                // pixels, so x = 0 shifts by 4 and x = 1 by 0; at depth 1, x = 2 shifts by 5.
                row[x / perByte] |=
                    static_cast<png_byte>(index << ((perByte - 1 - x % perByte) * depth));
                continue;
            }
            const unsigned char values[4] = {c.r, c.g, c.b, c.a};
            for (int ch = 0; ch < channels; ++ch) {
                const unsigned char v = colorType == PNG_COLOR_TYPE_GRAY ? c.r : values[ch];
                row[(x * channels + ch) * bytesPer] = v;
                // Repeating the byte scales 8 bits to the full 16-bit range: 40 becomes 40 * 257 =
                // 10280, which reads as 40 again when reduced to 8 bits.
                if (bytesPer == 2)
                    row[(x * channels + ch) * bytesPer + 1] = v;
            }
        }
        pointers.push_back(row.data());
    }
    // The whole picture is passed at once because interlacing goes over the rows in several
    // passes. `rows` owns the memory behind the pointers and has to live until this returns.
    png_write_image(p, pointers.data());
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

std::string jpeg(int width, int height, const std::function<Rgba(int, int)>& at)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and may replace it as it grows.
    // Pointer and size are final only after `jpeg_finish_compress`, and the caller then frees the
    // buffer.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before. They also set a
    // quality, so the 95 has to come after them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < width; ++x) {
            const Rgba p = at(x, static_cast<int>(c.next_scanline));
            row[x * 3] = p.r;
            row[x * 3 + 1] = p.g;
            row[x * 3 + 2] = p.b;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

// A decoded thumbnail: rows without padding, three bytes per pixel. It stays 0 by 0 when no header
// could be read, and `at` checks no bounds, so compare the size before asking for pixels.
struct Decoded
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgba at(int x, int y) const
    {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2], 255};
    }
};

Decoded decode(const std::string& bytes)
{
    Decoded d;
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
        // Reading the header chooses an output colour space, so RGB is set after it and before
        // decompression starts. The output size is known only once it has started.
        c.out_color_space = JCS_RGB;
        jpeg_start_decompress(&c);
        d.width = static_cast<int>(c.output_width);
        d.height = static_cast<int>(c.output_height);
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        while (c.output_scanline < c.output_height) {
            JSAMPROW r = &d.rgb[static_cast<std::size_t>(c.output_scanline) * d.width * 3];
            jpeg_read_scanlines(&c, &r, 1);
        }
        jpeg_finish_decompress(&c);
    }
    jpeg_destroy_decompress(&c);
    return d;
}

// Allows 24 steps per channel for JPEG loss and scaling. That is far below the distance between
// the halves: Red and Blue differ by 190 in red, Dark and Light by 160 in every channel.
bool near(Rgba a, Rgba b)
{
    auto close = [](int x, int y) { return std::abs(x - y) <= 24; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

std::string text(Rgba c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// `Clear` is a strong green with alpha 0. If the alpha were ignored, the green would show up where
// the test expects white.
constexpr Rgba Red{220, 30, 30, 255}, Blue{30, 60, 200, 255}, White{255, 255, 255, 255},
    Clear{0, 200, 0, 0}, Dark{40, 40, 40, 255}, Light{200, 200, 200, 255};

// Left half one colour, right half the other.
std::function<Rgba(int, int)> halves(int width, Rgba left, Rgba right)
{
    // Captures by value, because the returned function outlives the arguments. `width` need not be
    // the picture's own: `halves(8, ...)` on a picture 7 wide gives columns 0 to 3 the left colour
    // and 4 to 6 the right.
    return [=](int x, int) { return x < width / 2 ? left : right; };
}

// A zTXt chunk whose text inflates to `size` bytes of zeros.
std::string bombChunk(std::size_t size)
{
    const std::string zeros(size, '\0');
    uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()), 9);
    packed.resize(packedSize);
    // The layout is the chunk type, a keyword, its closing zero, a zero for the compression
    // method, then the zlib stream. The separate one-character strings are needed because a
    // literal would end at its first zero.
    return std::string("zTXt") + "Comment" + std::string(1, '\0') + std::string(1, '\0') + packed;
}

} // namespace

// Expected sizes come from fitting into 480 by 360 with the proportions kept: 1600x1000 shrinks by
// 0.3 to 480x300, and 300x2000 by 0.18 to 54x360. Pictures already inside that box keep their
// size.
TEST(Thumbnail, FitsEveryKindOfPictureWithItsColoursInPlace)
{
    struct Case
    {
        const char* what;
        std::string picture;
        int width, height;
        Rgba left, right;
    };
    const Case cases[] = {
        {"RGB", png(1600, 1000, PNG_COLOR_TYPE_RGB, 8, false, halves(1600, Red, Blue)), 480, 300,
         Red, Blue},
        {"RGB, interlaced", png(1000, 1000, PNG_COLOR_TYPE_RGB, 8, true, halves(1000, Red, Blue)),
         360, 360, Red, Blue},
        {"RGBA, half clear: laid over white",
         png(800, 600, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, halves(800, Blue, Clear)), 480, 360,
         Blue, White},
        {"16-bit grey, tall",
         png(300, 2000, PNG_COLOR_TYPE_GRAY, 16, false, halves(300, Dark, Light)), 54, 360, Dark,
         Light},
        {"a 4-bit palette, small: never made larger",
         png(100, 50, PNG_COLOR_TYPE_PALETTE, 4, false, halves(100, Red, Blue), {Red, Blue}), 100,
         50, Red, Blue},
        {"a 1-bit palette, interlaced and odd-sized",
         png(7, 5, PNG_COLOR_TYPE_PALETTE, 1, true, halves(8, Red, Blue), {Red, Blue}), 7, 5, Red,
         Blue},
        {"a text chunk that inflates to 64 MiB: skipped",
         png(640, 480, PNG_COLOR_TYPE_RGB, 8, false, halves(640, Red, Blue), {},
             bombChunk(64u << 20)),
         480, 360, Red, Blue},
        {"JPEG, decoded at a quarter", jpeg(2000, 1500, halves(2000, Red, Blue)), 480, 360, Red,
         Blue},
        {"JPEG, small", jpeg(200, 100, halves(200, Red, Blue)), 200, 100, Red, Blue},
    };
    for (const Case& c : cases) {
        // The limit lies far above the largest case, 2000 * 1500 = 3,000,000 pixels, so no case
        // here can fail for its size.
        const auto made = service::makeThumbnail(c.picture, 100'000'000);
        ASSERT_TRUE(made) << c.what;
        const Decoded d = decode(*made);
        ASSERT_EQ(d.width, c.width) << c.what;
        ASSERT_EQ(d.height, c.height) << c.what;
        // Samples the outermost columns at the top, middle and bottom. They lie away from the
        // seam, where scaling mixes both colours, and still show a picture that is mirrored,
        // shifted or cut off.
        for (const int y : {0, d.height / 2, d.height - 1}) {
            EXPECT_TRUE(near(d.at(0, y), c.left)) << c.what << " left: " << text(d.at(0, y));
            EXPECT_TRUE(near(d.at(d.width - 1, y), c.right))
                << c.what << " right: " << text(d.at(d.width - 1, y));
        }
    }
}

TEST(Thumbnail, RefusesWhatIsNoPictureOrTooLarge)
{
    const std::string whole = png(64, 64, PNG_COLOR_TYPE_RGB, 8, false, halves(64, Red, Blue));
    const std::string photo = jpeg(64, 64, halves(64, Red, Blue));
    // The limit is inclusive: 64 * 64 = 4096 pixels pass at 4096. This also proves the source
    // picture good, so the refusals below come from the cut or from the limit of 4095.
    ASSERT_TRUE(service::makeThumbnail(whole, 64 * 64));
    struct Case
    {
        const char* what;
        std::string bytes;
        std::uint64_t maxPixels;
    };
    for (const Case& c : {
             // The damaged inputs get a generous limit, so only their content can cause the
             // refusal; the last two are whole and exceed the limit by one pixel.
             Case{"nothing", "", 1'000'000},
             Case{"text", "<html>no</html>", 1'000'000},
             Case{"a PNG cut short", whole.substr(0, whole.size() / 2), 1'000'000},
             Case{"a JPEG cut in its headers", photo.substr(0, 40), 1'000'000},
             Case{"a PNG over the pixels", whole, 64 * 64 - 1},
             Case{"a JPEG over the pixels", photo, 64 * 64 - 1},
         })
        EXPECT_FALSE(service::makeThumbnail(c.bytes, c.maxPixels)) << c.what;
}
