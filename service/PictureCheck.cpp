#include "service/PictureCheck.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace service {
namespace {

constexpr const char* NotAPicture = "Error: The file is not a JPEG or PNG picture.";
constexpr const char* Damaged = "Error: The picture is damaged and cannot be shown.";

std::string tooLarge(std::uint64_t maxPixels)
{
    return "Error: The picture has more than " + std::to_string(maxPixels / 1'000'000) +
           " million pixels.";
}

struct PngReader
{
    std::string_view bytes;
    std::size_t pos = 0;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (reader->bytes.size() - reader->pos < length)
        png_error(png, "truncated");
    std::copy_n(reader->bytes.data() + reader->pos, length, out);
    reader->pos += length;
}

void pngQuiet(png_structp, png_const_charp) {}

[[noreturn]] void pngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

std::uint32_t bigEndian(std::string_view b, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// The chunks from the first image data chunk to IEND.
bool wholeChunks(std::string_view rest)
{
    bool data = false;
    for (std::size_t at = 0;;) {
        if (rest.size() - at < 12)
            return false;
        const std::uint32_t length = bigEndian(rest, at);
        if (length > rest.size() - at - 12)
            return false;
        const std::string_view type = rest.substr(at + 4, 4);
        const auto* covered = reinterpret_cast<const Bytef*>(rest.data() + at + 4);
        if (crc32(0, covered, length + 4) != bigEndian(rest, at + 8 + length))
            return false;
        if (type == "IDAT" && !data) {
            // A zlib header: deflate, and its check bits right.
            if (length < 2)
                return false;
            const auto cmf = static_cast<unsigned char>(rest[at + 8]);
            const auto flg = static_cast<unsigned char>(rest[at + 9]);
            if ((cmf & 0x0f) != 8 || (cmf * 256 + flg) % 31 != 0)
                return false;
            data = true;
        }
        if (type == "IEND")
            return data;
        at += 12 + length;
    }
}

PictureFacts checkPng(std::string_view bytes, std::uint64_t maxPixels)
{
    PictureFacts facts;
    PngReader reader{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (!png) {
        facts.error = Damaged;
        return facts;
    }
    png_infop info = png_create_info_struct(png);
    struct Release
    {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    // libpng reports its failures by long jump; nothing with a destructor lives across it.
    if (setjmp(png_jmpbuf(png))) {
        facts = PictureFacts{};
        facts.error = Damaged;
        return facts;
    }
    png_set_read_fn(png, &reader, pngRead);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (std::uint64_t(width) * height > maxPixels) {
        facts.error = tooLarge(maxPixels);
        return facts;
    }
    // libpng stops having read the first image data chunk's length and type; the chunks from
    // there to the end must be whole, each with its right check value, and the image data must
    // begin as a deflate stream. Inflating all of it would cost more than the upload's disk
    // work, and the picture is only passed on, never shown here.
    if (reader.pos < 8 || !wholeChunks(bytes.substr(reader.pos - 8))) {
        facts.error = Damaged;
        return facts;
    }
    facts.type = PictureType::Png;
    facts.width = width;
    facts.height = height;
    return facts;
}

struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void jpegQuiet(j_common_ptr) {}

PictureFacts checkJpeg(std::string_view bytes, std::uint64_t maxPixels)
{
    PictureFacts facts;
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegFail;
    error.mgr.output_message = jpegQuiet;
    struct Release
    {
        jpeg_decompress_struct* cinfo;
        ~Release() { jpeg_destroy_decompress(cinfo); }
    };
    jpeg_create_decompress(&cinfo);
    Release release{&cinfo};
    if (setjmp(error.jump)) {
        facts = PictureFacts{};
        facts.error = Damaged;
        return facts;
    }
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        facts.error = Damaged;
        return facts;
    }
    if (std::uint64_t(cinfo.image_width) * cinfo.image_height > maxPixels) {
        facts.error = tooLarge(maxPixels);
        return facts;
    }
    // The headers are whole up to the scan; the file must end with its end marker (a file cut
    // short does not). Decoding every pixel would cost more than the upload's disk work.
    std::string_view end = bytes;
    while (!end.empty() && end.back() == '\0')
        end.remove_suffix(1);
    if (end.size() < 2 || end.substr(end.size() - 2) != std::string_view("\xff\xd9", 2)) {
        facts.error = Damaged;
        return facts;
    }
    facts.type = PictureType::Jpeg;
    facts.width = cinfo.image_width;
    facts.height = cinfo.image_height;
    return facts;
}

} // namespace

PictureFacts checkPicture(std::string_view bytes, std::uint64_t maxPixels)
{
    static constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.substr(0, 8) == pngSignature)
        return checkPng(bytes, maxPixels);
    if (bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xd8 &&
        static_cast<unsigned char>(bytes[2]) == 0xff)
        return checkJpeg(bytes, maxPixels);
    PictureFacts facts;
    facts.error = NotAPicture;
    return facts;
}

const char* mimeType(PictureType type)
{
    return type == PictureType::Png ? "image/png" : "image/jpeg";
}

const char* extension(PictureType type)
{
    return type == PictureType::Png ? ".png" : ".jpg";
}

} // namespace service
