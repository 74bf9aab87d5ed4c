// What an upload may carry: a whole PNG or JPEG and nothing else. Pictures made to cost the
// service or a viewer memory, or to carry other files, are refused without being inflated;
// every kind of picture libpng and libjpeg write still goes in.
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// PNG stores its numbers with the highest byte first: 10000, which is 0x2710, becomes 00 00 27 10.
// The result has four characters even when some are zero.
std::string bigEndian(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Lays out a PNG chunk: length, type, data, CRC. The length counts the data alone while the CRC
// covers type and data, so an empty IEND is 12 bytes with a length of 0. As the CRC is right for
// whatever is passed in, a picture built from these chunks is not refused for its checksums.
std::string chunk(const std::string& type, const std::string& data)
{
    const std::string covered = type + data;
    const auto crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size())));
    return bigEndian(static_cast<std::uint32_t>(data.size())) + covered + bigEndian(crc);
}

const std::string Signature("\x89PNG\r\n\x1a\n", 8);

// The header's 13 bytes of data: two sizes of four bytes, then depth, colour, compression, filter
// and interlace. The defaults mean 8-bit RGB, three bytes a pixel.
std::string ihdr(std::uint32_t width, std::uint32_t height, int depth = 8, int colour = 2,
                 int interlace = 0)
{
    return chunk("IHDR", bigEndian(width) + bigEndian(height) + char(depth) + char(colour) + '\0' +
                             '\0' + char(interlace));
}

// `size` bytes deflated in one zlib stream, `piece` at a time so that no test holds them.
std::string deflated(std::uint64_t size, char fill = '\0', int level = 9)
{
    z_stream z{};
    deflateInit(&z, level);
    const std::string piece(1 << 20, fill);
    std::string out;
    char buffer[1 << 16];
    // The end is tested at the bottom, so that a size of 0 still makes one finishing call and
    // gives a complete, empty stream.
    for (std::uint64_t left = size;;) {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, piece.size()));
        left -= n;
        // Every piece has the same bytes, so the one buffer is fed again each time. 7,900,000
        // bytes go in as seven pieces of 1,048,576 and a last one of 559,968.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = n;
        // A full output buffer means deflate may have more to give, so it is called again with the
        // same input until some room is left.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            // What is left has already been reduced by this piece, so Z_FINISH goes with the last
            // one and closes the stream.
            deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        if (!left)
            break;
    }
    deflateEnd(&z);
    return out;
}

std::string inflated(const std::string& zlibData)
{
    // uncompress does not grow its output, so the buffer sets the limit: data that inflates to
    // more than 64 MiB fails the expectation.
    std::string out(64 << 20, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(zlibData.data()), zlibData.size()),
              Z_OK);
    out.resize(size);
    return out;
}

std::string compressed(const std::string& raw)
{
    // compressBound gives the room needed at worst. compress2 takes that size in and writes back
    // the size used, to which the string is then cut.
    std::string out(compressBound(raw.size()), '\0');
    uLongf size = out.size();
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    out.resize(size);
    return out;
}

// A PNG's chunks after the signature, in order.
struct Chunk
{
    std::string type;
    std::string data;
};
std::vector<Chunk> chunksOf(const std::string& png)
{
    std::vector<Chunk> chunks;
    // 12 bytes are what a chunk has besides its data: length, type and CRC. The CRC is stepped
    // over without being checked.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The casts come before the shifts because char may be signed, and a byte such as 0x89
        // would then turn negative and spoil the upper bits.
        const std::uint32_t length = std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
                                     std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
                                     std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 |
                                     std::uint32_t(static_cast<unsigned char>(png[at + 3]));
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// The picture's chunks again, with its image data (all IDAT chunks as one) replaced.
std::string withImageData(const std::string& png, const std::string& zlibData)
{
    std::string out = Signature;
    bool written = false;
    // The new data takes the place of the first IDAT chunk and later ones are dropped. The other
    // chunks keep their order and get a fresh CRC.
    for (const Chunk& c : chunksOf(png)) {
        if (c.type != "IDAT")
            out += chunk(c.type, c.data);
        else if (!written) {
            out += chunk("IDAT", zlibData);
            written = true;
        }
    }
    return out;
}

// One zlib stream may run across several IDAT chunks, so they must be joined before anything can
// inflate them.
std::string imageDataOf(const std::string& png)
{
    std::string data;
    for (const Chunk& c : chunksOf(png))
        if (c.type == "IDAT")
            data += c.data;
    return data;
}

// libpng hands over its output in parts; the string to append to is the pointer given to
// png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}
void pngFlush(png_structp) {}

// A PNG of any kind libpng writes, with random pixels and, when given, text chunks before and
// after the image data.
struct PngKind
{
    int width = 33;
    int height = 17;
    int depth = 8;
    int colour = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    bool text = false;
};
std::string pngOf(const PngKind& k)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns a value
    // other than zero.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the picture";
        return {};
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, k.width, k.height, k.depth, k.colour,
                 k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(256);
    // Casting to a byte wraps the third value: entry 37 gives 259, stored as 3.
    for (int i = 0; i < 256; ++i)
        palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
    // A palette gets as many entries as a pixel of that depth can name: 2 at depth 1, 16 at depth
    // 4.
    if (k.colour == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), 1 << k.depth);
    png_text text[2]{};
    char key[] = "Comment", value[] = "a few words, deflated";
    text[0].compression = PNG_TEXT_COMPRESSION_zTXt;
    text[0].key = key;
    text[0].text = value;
    // Text set before png_write_info is written ahead of the image data.
    if (k.text)
        png_set_text(png, info, text, 1);
    png_write_info(png, info);
    const int channels = k.colour == PNG_COLOR_TYPE_RGB          ? 3
                         : k.colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : k.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
    // Rows are padded to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes, 13 of 4 bits
    // take 7.
    const std::size_t rowBytes = (std::size_t(k.width) * channels * k.depth + 7) / 8;
    std::vector<png_byte> image(rowBytes * k.height);
    // A fixed seed gives the same picture on each run. The byte is taken from the upper bits, as
    // the low bits of such a generator repeat after a short while.
    unsigned seed = 7;
    for (auto& b : image) {
        seed = seed * 1103515245u + 12345u;
        b = png_byte(seed >> 16);
    }
    std::vector<png_bytep> rows(k.height);
    for (int y = 0; y < k.height; ++y)
        rows[y] = &image[rowBytes * y];
    // Takes full rows for interlaced pictures too and makes the passes itself.
    png_write_image(png, rows.data());
    // libpng marks text it has written, so only what is set here follows the image data. Without
    // text, png_write_end gets no info and writes just the end.
    if (k.text)
        png_set_text(png, info, text, 1);
    png_write_end(png, k.text ? info : nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string jpegOf(int width, int height, bool progressive, int restartRows)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults are chosen by the input colour space, so that is set first; quality,
    // progression and restarts then change the defaults.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    c.restart_in_rows = restartRows;
    jpeg_start_compress(&c, TRUE);
    const char comment[] = "a comment segment";
    // Extra markers may only be written after jpeg_start_compress and before the first line. The
    // size includes the text's closing NUL.
    jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), sizeof comment);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    unsigned seed = 3;
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        for (auto& b : row) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<unsigned char>(seed >> 16);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // Pointer and size are final only after jpeg_finish_compress. The buffer was allocated by the
    // library but belongs to the caller, so it is copied and then freed here.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// A JPEG's frame header with other dimensions (the scan is left as it is).
std::string withJpegSize(std::string jpeg, std::uint16_t width, std::uint16_t height)
{
    // Starts after the two-byte start marker and goes from segment to segment. A segment's length
    // counts its own two bytes but not the marker's, hence the step of 2 + length.
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                                   static_cast<unsigned char>(jpeg[at + 3]);
        // c0 is a baseline frame header and c2 a progressive one. After the length comes one byte
        // of precision, then height, then width, each with the high byte first: 16385 becomes 40
        // 01.
        if (marker == 0xc0 || marker == 0xc2) {
            jpeg[at + 5] = char(height >> 8);
            jpeg[at + 6] = char(height);
            jpeg[at + 7] = char(width >> 8);
            jpeg[at + 8] = char(width);
            return jpeg;
        }
        at += 2 + length;
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// Uploads with no comment, login or password and gives back the reply's text, by which the tests
// tell success from each kind of refusal.
std::string upload(const ServiceProcess& service, const std::string& picture)
{
    return ask(service.port(), uploadRequest(service.port(), picture, false, "", "", "")).body;
}

// A stored picture is answered with its link; the refusals the tests expect begin with "Error:".
bool stored(const std::string& reply)
{
    return reply.find("http://") != std::string::npos;
}

// The most memory the process has held, in KiB.
long peakMemory(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // VmHWM is the high-water mark of resident memory, so a rise that is over by the time of
    // reading still shows. stol skips the spaces before the number and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

} // namespace

TEST(PictureContent, EveryKindOfPngAndJpegTheLibrariesWriteGoesIn)
{
    ServiceProcess service;
    struct Case
    {
        std::string what;
        std::string picture;
    };
    std::vector<Case> cases;
    // Nine kinds, each plain and interlaced, make 18 pictures; the six added below bring the cases
    // to 24.
    for (const bool interlaced : {false, true})
        for (const PngKind& k :
             {PngKind{33, 17, 8, PNG_COLOR_TYPE_RGB}, PngKind{1, 1, 8, PNG_COLOR_TYPE_RGB},
              PngKind{5, 3, 8, PNG_COLOR_TYPE_RGB_ALPHA},
              PngKind{9, 11, 16, PNG_COLOR_TYPE_RGB_ALPHA},
              PngKind{13, 7, 1, PNG_COLOR_TYPE_PALETTE}, PngKind{13, 7, 4, PNG_COLOR_TYPE_PALETTE},
              PngKind{6, 9, 2, PNG_COLOR_TYPE_GRAY}, PngKind{7, 2, 16, PNG_COLOR_TYPE_GRAY_ALPHA},
              PngKind{300, 200, 8, PNG_COLOR_TYPE_RGB, false, true}}) {
            PngKind kind = k;
            kind.interlaced = interlaced;
            std::ostringstream what;
            what << "PNG " << k.width << "x" << k.height << " depth " << k.depth << " colour "
                 << k.colour << (interlaced ? " interlaced" : "") << (k.text ? " with text" : "");
            cases.push_back({what.str(), pngOf(kind)});
        }
    cases.push_back({"PNG 1920x1080 of the harness", pngPicture(1920, 1080)});
    cases.push_back({"JPEG baseline", jpegOf(97, 61, false, 0)});
    cases.push_back({"JPEG progressive", jpegOf(97, 61, true, 0)});
    cases.push_back({"JPEG with restart markers", jpegOf(97, 61, false, 1)});
    cases.push_back({"JPEG 1920x1080 of the harness", jpegPicture(1920, 1080)});
    // NULs after the end marker are accepted, unlike the other trailing bytes tried in the next
    // test.
    cases.push_back({"JPEG padded with NULs", jpegOf(20, 20, false, 0) + std::string(5, '\0')});
    for (const Case& c : cases)
        EXPECT_TRUE(stored(upload(service, c.picture))) << c.what;
    EXPECT_EQ(pictureFiles(service.data()).size(), cases.size());
}

TEST(PictureContent, APictureThatIsNotWhatItsHeaderSaysIsRefused)
{
    ServiceStart start;
    // Raised above the 100 million pixels of the first case, which must be refused for its missing
    // data and not for its size.
    start.config = {"max_pixels = 400000000"};
    ServiceProcess service(start);
    const std::string png = pngPicture(40, 30);
    const std::string raw = inflated(imageDataOf(png)); // 30 lines of 1 + 120 bytes
    const std::string jpeg = jpegOf(40, 30, false, 0);
    const std::string iend = chunk("IEND", "");
    // A chunk's length stands in the four bytes before its type, so stepping back by 4 ends the
    // head on a chunk boundary.
    const std::string head = png.substr(0, png.find("IDAT") - 4);
    struct Case
    {
        const char* what;
        std::string picture;
    };
    // Both halves are intact and would join to the right stream; the text chunk between them is
    // the only thing wrong.
    std::string split = head;
    split += chunk("IDAT", imageDataOf(png).substr(0, 10)) + chunk("tEXt", std::string("a\0b", 3)) +
             chunk("IDAT", imageDataOf(png).substr(10)) + iend;
    // A line of this picture is 121 bytes, so the cases are off by exactly a line or a byte. QQQQ
    // counts as critical because its first letter is a capital. The JPEG with a file behind it
    // ends in a second end marker, so looking at the last two bytes alone would not find it out.
    for (const Case& c : {
             // 66 bytes that promise 10000 x 10000 pixels; the data holds one line.
             Case{"100 megapixels in 66 bytes",
                  Signature + ihdr(10000, 10000) + chunk("IDAT", compressed(std::string(1, '\0'))) +
                      iend},
             Case{"bytes after IEND", png + "PK\3\4 a file of its own"},
             Case{"a chunk after IEND", png + chunk("tEXt", std::string("k\0v", 3))},
             Case{"a line short", withImageData(png, compressed(raw.substr(0, raw.size() - 121)))},
             Case{"a byte short", withImageData(png, compressed(raw.substr(0, raw.size() - 1)))},
             Case{"a line long", withImageData(png, compressed(raw + raw.substr(0, 121)))},
             Case{"a byte long", withImageData(png, compressed(raw + '\0'))},
             Case{"compressed bytes after the stream's end",
                  withImageData(png, compressed(raw) + "more")},
             Case{"a damaged stream",
                  withImageData(png, compressed(raw).substr(0, 20) + std::string(40, 'x'))},
             Case{"image data split by another chunk", split},
             Case{"an unknown critical chunk",
                  head + chunk("IDAT", imageDataOf(png)) + chunk("QQQQ", "x") + iend},
             Case{"a JPEG with a file after its end",
                  jpeg + "PK\3\4 a file of its own" + std::string("\xff\xd9", 2)},
             Case{"a JPEG with bytes after its end", jpeg + "trailing"},
             Case{"a JPEG whose scan runs to the end", jpeg.substr(0, jpeg.size() - 2)},
         })
        EXPECT_EQ(upload(service, c.picture).rfind("Error: The picture is damaged", 0), 0u)
            << c.what;
    EXPECT_TRUE(pictureFiles(service.data()).empty());
    // What the cases were made from goes in.
    EXPECT_TRUE(stored(upload(service, png)));
    EXPECT_TRUE(stored(upload(service, jpeg)));
}

TEST(PictureContent, PicturesLargerThanTheProgramCanCaptureAreRefused)
{
    ServiceProcess service;
    const std::string png = pngPicture(40, 30);
    const std::string iend = chunk("IEND", "");
    // Builds a picture whose data is a single byte whatever size it claims. The expected error is
    // about size and not damage, so the dimensions must be judged before the data.
    const auto tall = [&](std::uint32_t w, std::uint32_t h) {
        return Signature + ihdr(w, h) + chunk("IDAT", compressed(std::string(1, '\0'))) + iend;
    };
    const std::string jpeg = jpegOf(16, 16, false, 0);
    struct Case
    {
        const char* what;
        std::string picture;
        const char* error;
    };
    // 8193 x 8192 is 67,117,056 pixels, one column more than the 67,108,864 that go in below, and
    // neither side is over 16384. The altered JPEGs likewise keep the scan of a 16 x 16 picture.
    for (const Case& c : {
             Case{"PNG 16385 wide", tall(16385, 1), "Error: The picture is more than 16384"},
             Case{"PNG 16385 high", tall(1, 16385), "Error: The picture is more than 16384"},
             Case{"PNG 8193 x 8192", tall(8193, 8192), "Error: The picture has more than 67"},
             Case{"JPEG 16385 wide", withJpegSize(jpeg, 16385, 16),
                  "Error: The picture is more than 16384"},
             Case{"JPEG 9000 x 8000", withJpegSize(jpeg, 9000, 8000),
                  "Error: The picture has more than 67"},
         })
        EXPECT_EQ(upload(service, c.picture).rfind(c.error, 0), 0u) << c.what;
    EXPECT_TRUE(pictureFiles(service.data()).empty());
    // 16384 x 1 and 8192 x 8192 are what a desktop can be: they go in (the second's data
    // made from one zero line repeated, 192 MiB inflated from under 200 KiB).
    const std::string line = std::string(1 + 3 * 16384, '\0');
    // Only the header and end of tall's picture are used; its one-byte image data is replaced by a
    // full line.
    EXPECT_TRUE(stored(upload(service, withImageData(tall(16384, 1), compressed(line)))));
    // 8192 lines of 1 + 24576 bytes come to 201,334,784 bytes, which deflated makes without
    // holding them all.
    EXPECT_TRUE(stored(
        upload(service, Signature + ihdr(8192, 8192) +
                            chunk("IDAT", deflated(std::uint64_t(8192) * (1 + 3 * 8192))) + iend)));
}

TEST(PictureContent, TextChunksAreNeverInflatedAndMetadataIsBounded)
{
    ServiceProcess service;
    const std::string png = pngPicture(40, 30);
    const std::string head = png.substr(0, png.find("IDAT") - 4);
    // Begins at the length of the first IDAT chunk, so whole chunks can be put between head and
    // rest.
    const std::string rest = png.substr(png.find("IDAT") - 4);
    // Each zTXt chunk inflates to almost the 8 MB libpng allows a chunk by default.
    const std::string bomb =
        chunk("zTXt", std::string("Comment\0\0", 9) + deflated(7'900'000, 'a'));
    const auto with = [&](int chunks) {
        std::string picture = head;
        for (int i = 0; i < chunks; ++i)
            picture += bomb;
        return picture + rest;
    };
    // Taken before the first upload, as the baseline for both later readings.
    const long before = peakMemory(service.pid());
    // Under the metadata limit: 110 chunks, 870 MB inflated, stored as they came.
    const std::string under = with(110);
    // How small the chunks get is up to zlib, so the size is asserted: past 1 MiB the picture
    // would be refused and the memory check would say nothing.
    ASSERT_LT(under.size(), 1024u * 1024);
    const std::string reply = upload(service, under);
    EXPECT_TRUE(stored(reply)) << reply;
    const long skipped = peakMemory(service.pid());
    // 64 MiB leaves room for ordinary work but is far below what inflating all the text and
    // keeping it would take.
    EXPECT_LT(skipped - before, 64 * 1024)
        << "KiB more at the peak: " << before << " then " << skipped;
    // 1.9 MB of them, two gigabytes inflated: more than a picture may carry.
    const std::string over = with(245);
    EXPECT_GT(over.size(), 1'800'000u);
    EXPECT_EQ(upload(service, over).rfind("Error: The picture carries more than 1 MiB", 0), 0u);
    // The same size of metadata in a JPEG's comment segments.
    std::string jpeg = jpegOf(16, 16, false, 0);
    // Each segment has the largest length there is, ff ff or 65535, which counts its own two bytes
    // and so leaves 65533 for text. Twenty of them, with their markers, make 1,310,740 bytes.
    std::string comments;
    for (int i = 0; i < 20; ++i)
        comments += std::string("\xff\xfe\xff\xff", 4) + std::string(65533, 'c');
    // Goes in right after the two-byte start marker, where the first segment may stand.
    jpeg.insert(2, comments);
    EXPECT_EQ(upload(service, jpeg).rfind("Error: The picture carries more than 1 MiB", 0), 0u);
    // Measured from the same baseline, so the limit holds for all three uploads together.
    const long after = peakMemory(service.pid());
    EXPECT_LT(after - before, 64 * 1024) << "KiB more at the peak: " << before << " then " << after;
    // The one picture under the limit is the only file; the two refused ones left nothing behind.
    EXPECT_EQ(pictureFiles(service.data()).size(), 1u);
}
