#include "service/PictureCheck.h"

#include "service/InflatedSize.h"
#include "service/JpegErrors.h"
#include "service/PngMemory.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <isa-l/crc.h> // the chunks' CRC-32, as zlib's, several times as fast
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

std::string tooWide()
{
    return "Error: The picture is more than " + std::to_string(MaxPictureSide) +
           " pixels wide or high.";
}

// Text, colour profiles, camera data: a picture may carry this much besides its pixels. More
// would make the service a host for any file dressed as a picture.
constexpr std::uint64_t MaxMetadata = std::uint64_t(1) << 20;

std::string tooMuchMetadata()
{
    return "Error: The picture carries more than 1 MiB of text or other data besides the "
           "image.";
}

bool tooMany(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels)
{
    return width * height > maxPixels;
}

PendingCheck refused(std::string why)
{
    PendingCheck pending;
    pending.facts.error = std::move(why);
    return pending;
}

std::uint32_t bigEndian(std::string_view b, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// The bytes of all ancillary chunks, walked by their lengths alone (their check values are
// verified later, when they are read or skipped).
std::uint64_t ancillaryBytes(std::string_view bytes)
{
    std::uint64_t total = 0;
    for (std::size_t at = 8; bytes.size() - at >= 12;) {
        const std::uint32_t length = bigEndian(bytes, at);
        if (length > bytes.size() - at - 12)
            break;
        if (bytes[at + 4] & 0x20)
            total += length;
        at += 12 + length;
    }
    return total;
}

// What the header says the inflated image data holds: lines of the passes that have pixels,
// each a filter-type byte and the pixels' bytes.
struct PngHeader
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
};

struct LineRun
{
    std::uint64_t lineBytes = 0;
    std::uint64_t lines = 0;
};

std::vector<LineRun> lineRuns(const PngHeader& h)
{
    int channels = 1;
    switch (h.colourType) {
    case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        channels = 2;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    default:
        break;
    }
    const auto lineOf = [&](std::uint64_t width) {
        return (width * std::uint64_t(channels) * std::uint64_t(h.bitDepth) + 7) / 8 + 1;
    };
    std::vector<LineRun> runs;
    if (!h.interlaced) {
        runs.push_back({lineOf(h.width), h.height});
        return runs;
    }
    // Adam7: where each pass starts and how far apart its pixels lie.
    static constexpr std::array<std::array<int, 4>, 7> passes{{
        {0, 0, 8, 8},
        {4, 0, 8, 8},
        {0, 4, 4, 8},
        {2, 0, 4, 4},
        {0, 2, 2, 4},
        {1, 0, 2, 2},
        {0, 1, 1, 2},
    }};
    for (const auto& [x0, y0, dx, dy] : passes) {
        const std::uint64_t w = h.width > std::uint32_t(x0) ? (h.width - x0 + dx - 1) / dx : 0;
        const std::uint64_t n = h.height > std::uint32_t(y0) ? (h.height - y0 + dy - 1) / dy : 0;
        if (w && n)
            runs.push_back({lineOf(w), n});
    }
    return runs;
}

// The chunks from the first image data chunk to IEND, which must be the file's last bytes.
// The image data chunks follow each other; `data` gets their contents. Other chunks are
// skipped with their check values verified.
bool wholeChunks(std::string_view rest, std::vector<std::string_view>* data)
{
    bool dataDone = false;
    for (std::size_t at = 0;;) {
        if (rest.size() - at < 12)
            return false;
        const std::uint32_t length = bigEndian(rest, at);
        if (length > 0x7fffffffu || length > rest.size() - at - 12)
            return false;
        const std::string_view type = rest.substr(at + 4, 4);
        const auto* covered = reinterpret_cast<const Bytef*>(rest.data() + at + 4);
        if (crc32_gzip_refl(0, covered, length + 4) != bigEndian(rest, at + 8 + length))
            return false;
        if (type == "IDAT") {
            if (dataDone)
                return false;
            data->push_back(rest.substr(at + 8, length));
        } else {
            dataDone = dataDone || !data->empty();
            // An unknown chunk whose first letter is upper case is one a viewer must
            // understand; the only critical chunk after the image data is IEND.
            if (!(type[0] & 0x20) && type != "IEND")
                return false;
        }
        if (type == "IEND")
            return length == 0 && at + 12 == rest.size() && !data->empty();
        at += 12 + length;
    }
}

PendingCheck checkPng(std::string_view bytes, std::uint64_t maxPixels)
{
    PendingCheck pending;
    PictureFacts& facts = pending.facts;
    PngReader reader{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (!png)
        return refused(Damaged);
    png_infop info = png_create_info_struct(png);
    struct Release
    {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (ancillaryBytes(bytes) > MaxMetadata)
        return refused(tooMuchMetadata());
    PngHeader header;
    // libpng reports its failures by long jump; nothing with a destructor lives across it.
    if (setjmp(png_jmpbuf(png)))
        return refused(Damaged);
    png_set_read_fn(png, &reader, pngRead);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Text, colour profiles and every other ancillary chunk are skipped (their check values
    // still verified) and never inflated: a few kilobytes of zTXt can inflate to gigabytes.
    // The limits bound what libpng may still allocate for what it keeps.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, png_alloc_size_t(64) << 10);
    png_set_chunk_cache_max(png, 32);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.colourType = png_get_color_type(png, info);
    header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (header.width > MaxPictureSide || header.height > MaxPictureSide)
        return refused(tooWide());
    if (tooMany(header.width, header.height, maxPixels))
        return refused(tooLarge(maxPixels));
    // libpng stops having read the first image data chunk's length and type; from there on
    // the chunks are walked here. The image data must inflate to exactly the header's lines:
    // counted, not inflated into memory.
    if (reader.pos < 8 || !wholeChunks(bytes.substr(reader.pos - 8), &pending.imageData))
        return refused(Damaged);
    for (const LineRun& run : lineRuns(header))
        pending.inflated += run.lineBytes * run.lines;
    facts.type = PictureType::Png;
    facts.width = header.width;
    facts.height = header.height;
    return pending;
}

// The JPEG's markers from its start to its end marker: segments of their stated lengths, and
// after each scan's header its entropy-coded data up to the next marker. Only padding NULs
// may follow the end marker. `metadata` gets the bytes of the application and comment
// segments. Decoding every pixel would cost more than the upload's disk work.
bool wholeJpeg(std::string_view bytes, std::uint64_t* metadata)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    bool frame = false;
    bool scan = false;
    std::size_t at = 2; // after the start marker
    for (;;) {
        if (at >= bytes.size() || byte(at) != 0xff)
            return false;
        while (at < bytes.size() && byte(at) == 0xff)
            ++at; // fill bytes
        if (at >= bytes.size())
            return false;
        const unsigned char marker = byte(at++);
        if (marker == 0xd9) {
            if (!frame || !scan)
                return false;
            return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                               [](char c) { return c == '\0'; });
        }
        if (marker == 0x00 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7))
            return false; // not where a segment may begin
        if (marker == 0x01)
            continue; // TEM stands alone
        if (bytes.size() - at < 2)
            return false;
        const std::size_t length = std::size_t(byte(at)) << 8 | byte(at + 1);
        if (length < 2 || bytes.size() - at < length)
            return false;
        at += length;
        if ((marker >= 0xe0 && marker <= 0xef) || marker == 0xfe)
            *metadata += length;
        const bool sof =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (sof) {
            if (frame)
                return false; // one frame only
            frame = true;
        }
        if (marker != 0xda)
            continue;
        if (!frame)
            return false;
        scan = true;
        // Entropy-coded data: a 0xff is either stuffing (0xff 0x00), a restart marker, fill
        // before a marker, or the next marker.
        for (;;) {
            const void* ff = std::memchr(bytes.data() + at, 0xff, bytes.size() - at);
            if (!ff)
                return false;
            at = static_cast<std::size_t>(static_cast<const char*>(ff) - bytes.data());
            std::size_t next = at + 1;
            while (next < bytes.size() && byte(next) == 0xff)
                ++next;
            if (next >= bytes.size())
                return false;
            const unsigned char m = byte(next);
            if (m == 0x00 || (m >= 0xd0 && m <= 0xd7)) {
                at = next + 1;
                continue;
            }
            break; // a marker: the outer loop reads it from `at`
        }
    }
}

PendingCheck checkJpeg(std::string_view bytes, std::uint64_t maxPixels)
{
    PendingCheck pending;
    PictureFacts& facts = pending.facts;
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
    if (setjmp(error.jump))
        return refused(Damaged);
    // The headers alone are read; what the library may allocate for them is bounded.
    cinfo.mem->max_memory_to_use = 16L * 1024 * 1024;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return refused(Damaged);
    if (cinfo.image_width > MaxPictureSide || cinfo.image_height > MaxPictureSide)
        return refused(tooWide());
    if (tooMany(cinfo.image_width, cinfo.image_height, maxPixels))
        return refused(tooLarge(maxPixels));
    std::uint64_t metadata = 0;
    if (!wholeJpeg(bytes, &metadata))
        return refused(Damaged);
    if (metadata > MaxMetadata)
        return refused(tooMuchMetadata());
    facts.type = PictureType::Jpeg;
    facts.width = cinfo.image_width;
    facts.height = cinfo.image_height;
    return pending;
}

} // namespace

PictureFacts checkPicture(std::string_view bytes, std::uint64_t maxPixels)
{
    return finishCheck(beginCheck(bytes, maxPixels));
}

PendingCheck beginCheck(std::string_view bytes, std::uint64_t maxPixels)
{
    static constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.substr(0, 8) == pngSignature)
        return checkPng(bytes, maxPixels);
    if (bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xd8 &&
        static_cast<unsigned char>(bytes[2]) == 0xff)
        return checkJpeg(bytes, maxPixels);
    return refused(NotAPicture);
}

PictureFacts finishCheck(const PendingCheck& pending)
{
    if (pending.facts.type == PictureType::Png &&
        inflatedSize(pending.imageData, pending.inflated) != pending.inflated)
        return refused(Damaged).facts;
    return pending.facts;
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
