// The two encoders against the real libjpeg and libpng, checked in the files they write.
#include "export/JpegEncoder.h"
#include "export/PictureExport.h"
#include "export/PngEncoder.h"
#include "export/SplitPng.h"
#include "shell/Failure.h"
#include "support/PngFile.h"

#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <functional>
#include <vector>

namespace image_encoder_test {

using testsupport::inflateAll;
using testsupport::PngChunk;
using testsupport::pngChunks;

// A file that cannot be opened gives an empty array, the same as an empty file. Callers have to
// rule that out before comparing two results, or two missing files would count as equal.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture with what screenshots hold: flat areas, gradients, text, lines, and a block of
// noise large enough that the compressed data needs several IDAT chunks.
QImage screenshotLike(int w, int h, quint32 seed = 7)
{
    // RGB32 stores a pixel as one 32-bit QRgb, which is what allows the noise loop to cast
    // scanLine() and write whole pixels.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0, QColor(30, 60, 120));
    sky.setColorAt(1, QColor(200, 220, 250));
    p.fillRect(image.rect(), sky);
    p.fillRect(w / 10, h / 10, w / 2, h / 2, QColor(240, 240, 240));
    p.setPen(Qt::black);
    for (int y = h / 10 + 14; y < h / 2; y += 16)
        p.drawText(w / 10 + 6, y, QStringLiteral("The quick brown fox jumps over the lazy dog"));
    p.setPen(QPen(QColor(220, 30, 30), 3));
    p.drawLine(0, h - 1, w - 1, 0);
    // Painting has to be finished before the loop below writes to the image's memory directly.
    p.end();
    // The seed is fixed, so the same size and seed give the same noise on each run, and a failure
    // can be repeated.
    QRandomGenerator random(seed);
    // Noise fills the right half of the bottom third. At 640x480 that is 320 by 160 pixels, or
    // 153600 bytes of RGB that hardly compress, enough for more than two chunks of 65535 bytes. At
    // 1x1 both starts are 0, so the single pixel is noise.
    for (int y = h * 2 / 3; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = w / 2; x < w; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// Makes a zlib stream for comparison with the encoder's. Memory level 8 and the default strategy
// shape the output just as the level does, so if the encoder changes either of them, this has to
// follow.
QByteArray deflateAll(const QByteArray& data, int level, int windowBits)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can reach
    // Z_STREAM_END; the surplus is cut off afterwards.
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))),
                   Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.truncate(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

bool samePixels(const QImage& a, const QImage& b)
{
    // Both sides become 24-bit RGB first, so format, palette and alpha do not count, only size and
    // colour. Two null images compare equal, so at least one side must be known to be valid.
    return a.convertToFormat(QImage::Format_RGB888) == b.convertToFormat(QImage::Format_RGB888);
}

TEST(PngEncoder, WritesSubFilteredRowsAtLevelNineInChunksOfAtMost65535Bytes)
{
    QTemporaryDir dir;
    const QImage picture = screenshotLike(640, 480);
    const QString path = dir.filePath(QStringLiteral("tmp.png"));
    writePngFile(picture, path);

    const auto chunks = pngChunks(fileBytes(path));
    ASSERT_GE(chunks.size(), 3u);
    ASSERT_EQ(chunks.front().type, QByteArray("IHDR"));
    // IHDR has a fixed layout: width at byte 0 and height at 4, both big-endian, then bit depth at
    // 8, colour type at 9 and interlacing at 12.
    const QByteArray& ihdr = chunks.front().data;
    EXPECT_EQ(qFromBigEndian<quint32>(ihdr.constData()), 640u);
    EXPECT_EQ(qFromBigEndian<quint32>(ihdr.constData() + 4), 480u);
    EXPECT_EQ(ihdr[8], 8) << "bit depth";
    EXPECT_EQ(ihdr[9], 2) << "truecolour RGB";
    EXPECT_EQ(ihdr[12], 0) << "not interlaced";
    EXPECT_EQ(chunks.back().type, QByteArray("IEND"));

    // The IDAT chunks follow each other; all but the last are full.
    QByteArray stream;
    std::vector<qsizetype> idatSizes;
    for (const PngChunk& c : chunks) {
        EXPECT_NE(c.type, QByteArray("tRNS"));
        if (c.type == "IDAT") {
            // The IDAT chunks are pieces of one zlib stream, cut without regard to rows, so they
            // have to be joined in file order before inflating.
            stream += c.data;
            idatSizes.push_back(c.data.size());
        }
    }
    ASSERT_GE(idatSizes.size(), 2u) << "the picture must need several chunks";
    for (std::size_t i = 0; i < idatSizes.size(); ++i) {
        EXPECT_LE(idatSizes[i], PngIdatChunkLimit);
        // Written as i + 1 < size to leave the last chunk out: it holds the remainder and may be
        // shorter than the limit.
        if (i + 1 < idatSizes.size()) {
            EXPECT_EQ(idatSizes[i], PngIdatChunkLimit) << "chunk " << i;
        }
    }

    // Every row carries filter type 1 (Sub).
    const QByteArray raw = inflateAll(stream);
    // Each row is one filter byte followed by three bytes per pixel: 1 + 640 * 3 = 1921 bytes, and
    // 922080 for the 480 rows. The size is asserted before the loop indexes into the data.
    const qsizetype stride = 1 + 640 * 3;
    ASSERT_EQ(raw.size(), stride * 480);
    for (int y = 0; y < 480; ++y)
        ASSERT_EQ(raw[y * stride], 1) << "row " << y;

    // The stream is exactly what zlib makes at level 9 from these bytes, and not what the
    // encoder's own default level (or zlib's) would make.
    const int windowBits = (static_cast<uchar>(stream[0]) >> 4) + 8;
    // zlib writes 3 here for levels 7, 8 and 9 alike, so this check cannot tell level 9 from 7.
    // The byte comparisons that follow do that.
    EXPECT_EQ(static_cast<uchar>(stream[1]) >> 6, 3) << "FLEVEL of the zlib header";
    EXPECT_EQ(deflateAll(raw, 9, windowBits), stream);
    EXPECT_NE(deflateAll(raw, 7, windowBits), stream);
    EXPECT_NE(deflateAll(raw, 6, windowBits), stream);

    EXPECT_TRUE(samePixels(QImage(path), picture));
}

TEST(PngEncoder, KeepsPaletteDepthsAndDropsAlpha)
{
    // A width of 37 is no multiple of 8, so a 1-bit row takes five bytes with three bits left
    // over, and mistakes in row padding show up.
    QImage indexed8(37, 11, QImage::Format_Indexed8);
    // Four colours would fit in two bits per pixel, yet the table below expects 8: the depth
    // follows the image's format and not the number of colours.
    indexed8.setColorTable({qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 128, 255), qRgb(9, 9, 9)});
    for (int y = 0; y < indexed8.height(); ++y)
        for (int x = 0; x < indexed8.width(); ++x)
            indexed8.setPixel(x, y, static_cast<uint>((x + y) % 4));
    // In MonoLSB the leftmost pixel is the lowest bit of its byte, while PNG puts it in the
    // highest. If the order were not turned round, the pixel comparison would fail.
    QImage mono(37, 11, QImage::Format_MonoLSB);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 90)});
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x)
            mono.setPixel(x, y, static_cast<uint>((x * y) % 3 == 0));
    QImage alpha(37, 11, QImage::Format_ARGB32);
    alpha.fill(qRgba(10, 20, 30, 40));

    struct Case
    {
        const char* name;
        QImage picture;
        int colourType;
        int bitDepth;
    };
    // The expected numbers are PNG's colour types: 3 is palette, 2 is truecolour. The 16-bit
    // picture has no counterpart in PNG, so it is expected as 8 bits per channel.
    const Case cases[] = {
        {"indexed 8-bit", indexed8, 3, 8},
        {"mono", mono, 3, 1},
        {"32-bit with alpha", alpha, 2, 8},
        {"16-bit", indexed8.convertToFormat(QImage::Format_RGB16), 2, 8},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        writePngFile(c.picture, path);
        const auto chunks = pngChunks(fileBytes(path));
        ASSERT_FALSE(chunks.empty()) << c.name;
        EXPECT_EQ(chunks.front().data[9], c.colourType) << c.name;
        EXPECT_EQ(chunks.front().data[8], c.bitDepth) << c.name;
        bool hasPalette = false;
        for (const PngChunk& chunk : chunks) {
            EXPECT_NE(chunk.type, QByteArray("tRNS")) << c.name;
            hasPalette = hasPalette || chunk.type == "PLTE";
        }
        EXPECT_EQ(hasPalette, c.colourType == 3) << c.name;
        const QImage back = QImage(path);
        EXPECT_FALSE(back.hasAlphaChannel()) << c.name;
        // Going to RGB32 drops the alpha value without blending: the pixel (10, 20, 30) with alpha
        // 40 stays (10, 20, 30). An encoder that blended the picture with a background, or wrote
        // premultiplied colours, would fail here.
        const QImage opaque = c.picture.convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(samePixels(back, opaque)) << c.name;
    }
}

// The markers of a JPEG file up to the start of its scan, with their contents.
std::vector<std::pair<int, QByteArray>> jpegMarkers(const QByteArray& file)
{
    std::vector<std::pair<int, QByteArray>> markers;
    EXPECT_EQ(file.left(2), QByteArray("\xff\xd8"));
    qsizetype at = 2;
    // Four bytes are needed to read a marker and its length, so a truncated file ends the loop
    // before a read past the end.
    while (at + 4 <= file.size() && static_cast<uchar>(file[at]) == 0xff) {
        const int marker = static_cast<uchar>(file[at + 1]);
        // The length counts its own two bytes but not the marker's. A segment with one 65-byte
        // table has length 67: the contents are 67 - 2 bytes from offset 4, and the next marker is
        // 2 + 67 bytes on.
        const int length = qFromBigEndian<quint16>(file.constData() + at + 2);
        markers.emplace_back(marker, file.mid(at + 4, length - 2));
        // After the scan header comes compressed data without a length, so stepping on by lengths
        // would lose its place.
        if (marker == 0xda)
            break;
        at += 2 + length;
    }
    EXPECT_EQ(file.right(2), QByteArray("\xff\xd9"));
    return markers;
}

TEST(JpegEncoder, WritesBaselineJfifAtQuality100WithTheLibraryDefaults)
{
    QTemporaryDir dir;
    const QImage picture = screenshotLike(320, 200);
    const QString path = dir.filePath(QStringLiteral("tmp.jpg"));
    writeJpegFile(picture, path);

    const auto markers = jpegMarkers(fileBytes(path));
    std::vector<int> order;
    int quantTables = 0;
    QList<QByteArray> huffmanTables;
    for (const auto& [marker, data] : markers) {
        order.push_back(marker);
        if (marker == 0xe0) {
            EXPECT_TRUE(data.startsWith(QByteArray("JFIF\0", 5)));
        }
        if (marker == 0xdb) {
            // One or more tables, each 1 + 64 bytes at 8-bit precision: every step is 1.
            for (qsizetype t = 0; t + 65 <= data.size(); t += 65, ++quantTables) {
                EXPECT_EQ(static_cast<uchar>(data[t]) >> 4, 0) << "8-bit table";
                for (int i = 1; i <= 64; ++i)
                    EXPECT_EQ(data[t + i], 1);
            }
        }
        if (marker == 0xc4)
            huffmanTables.append(data);
        // The frame header holds precision, height, width and the component count at byte 5, then
        // three bytes per component: id, sampling, table number. The sampling bytes are thus at 7,
        // 10 and 13. The assertion on the count guards those reads.
        if (marker == 0xc0) {
            EXPECT_EQ(data[0], 8) << "precision";
            EXPECT_EQ(qFromBigEndian<quint16>(data.constData() + 1), 200);
            EXPECT_EQ(qFromBigEndian<quint16>(data.constData() + 3), 320);
            ASSERT_EQ(data[5], 3) << "colour, three components";
            EXPECT_EQ(static_cast<uchar>(data[7]), 0x22) << "Y sampled 2x2";
            EXPECT_EQ(static_cast<uchar>(data[10]), 0x11);
            EXPECT_EQ(static_cast<uchar>(data[13]), 0x11);
        }
        EXPECT_TRUE(marker != 0xc1 && marker != 0xc2) << "baseline only, not " << marker;
    }
    EXPECT_EQ(order.front(), 0xe0) << "JFIF header first";
    EXPECT_EQ(quantTables, 2);
    // The standard luminance DC table of the JPEG standard's annex K.
    const QByteArray standardDcBits(
        "\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 16);
    bool foundStandard = false;
    // The first byte of a table segment gives class and number; the next 16 count the codes of
    // each length. Tables optimised for this picture would hardly have the same counts, so a match
    // points to the library's built-in ones.
    for (const QByteArray& t : huffmanTables)
        foundStandard = foundStandard || t.mid(1, 16) == standardDcBits;
    EXPECT_TRUE(foundStandard);
    EXPECT_EQ(std::count(order.begin(), order.end(), 0xda), 1) << "one scan, not progressive";

    // Quality 100: the colours come back almost unchanged (outside the noise, whose colour
    // detail the chroma subsampling removes).
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), picture.size());
    double sum = 0;
    // Must use the same h * 2 / 3 as screenshotLike: for 200 rows both give 133, so rows 0 to 132
    // are compared and the noise starts right below them.
    const int rows = back.height() * 2 / 3;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < back.width(); ++x) {
            const QRgb a = back.pixel(x, y);
            const QRgb b = picture.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        }
    // The average error per colour channel, over 3 * 320 * 133 = 127680 values, must stay below 2
    // out of 255.
    EXPECT_LT(sum / (3.0 * back.width() * rows), 2.0);
}

TEST(ImageExport, EncodingSideBySideWritesTheSameFilesAsOneAfterTheOther)
{
    QTemporaryDir dir;
    // A large picture, one with odd dimensions and few rows, and a single pixel, where there is
    // hardly anything to divide among bands.
    const QImage pictures[] = {screenshotLike(800, 600, 1), screenshotLike(333, 77, 2),
                               screenshotLike(1, 1, 3)};
    for (const QImage& picture : pictures) {
        const QString sequential = dir.filePath(QStringLiteral("seq"));
        writeJpegFile(picture, sequential + QStringLiteral(".jpg"));
        {
            // The PNG's bands deflated one after the other on this thread.
            QFile png(sequential + QStringLiteral(".png"));
            ASSERT_TRUE(png.open(QIODevice::WriteOnly));
            const std::vector<std::uint8_t> bytes = encodeSplitPng(picture, 1);
            // The file is closed at the end of this block, which flushes QFile's buffer; fileBytes
            // reads it back afterwards and needs it complete.
            png.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qint64>(bytes.size()));
        }
        // Repeated because threads may finish in a different order each time, and the bytes must
        // not depend on that.
        for (int round = 0; round < 3; ++round) {
            const QString parallel = dir.filePath(QStringLiteral("par"));
            writeBothEncodings(picture, parallel);
            for (const char* ext : {".jpg", ".png"}) {
                const QByteArray a = fileBytes(sequential + QLatin1String(ext));
                // Without this, two files that both failed to appear would compare as equal.
                ASSERT_FALSE(a.isEmpty());
                EXPECT_EQ(fileBytes(parallel + QLatin1String(ext)), a)
                    << picture.width() << "x" << picture.height() << ext;
            }
        }
    }
}

TEST(ImageExport, AFileThatCannotBeWrittenNamesTheFileAndTheReason)
{
    QTemporaryDir dir;
    // A plain file used as a folder makes opening fail for root too, which taking away write
    // permission would not do.
    const QString notAFolder = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QImage picture = screenshotLike(64, 48);
    using Writer = std::function<void(const QImage&, const QString&)>;
    struct Case
    {
        const char* encoder;
        Writer write;
        QString path;
        const char* reason;
    };
    // The two paths fail at different stages. Below a plain file the open itself fails; /dev/full
    // opens normally and refuses the data. With a picture this small the refusal may not come
    // until buffered bytes are flushed, so the encoder has to check that step as well.
    const Case cases[] = {
        {"jpeg", writeJpegFile, notAFolder + QStringLiteral("/tmp.jpg"), "Not a directory"},
        {"png", writePngFile, notAFolder + QStringLiteral("/tmp.png"), "Not a directory"},
        {"jpeg", writeJpegFile, QStringLiteral("/dev/full"), "No space left on device"},
        {"png", writePngFile, QStringLiteral("/dev/full"), "No space left on device"},
    };
    for (const Case& c : cases) {
        // Stays empty if the writer does not throw, and then both checks on the text fail, so a
        // swallowed error does not pass.
        QString message;
        try {
            c.write(picture, c.path);
        } catch (const Failure& f) {
            message = f.message();
        }
        EXPECT_TRUE(message.contains(c.path)) << c.encoder << ": " << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.reason)))
            << c.encoder << ": " << message.toStdString();
        // The same encoder writes the same picture where it can.
        const QString good = dir.filePath(QStringLiteral("good-") + QLatin1String(c.encoder));
        // Writing again after the failure shows that the error left no state behind that stops the
        // encoder. The name has no suffix, so QImage has to recognise the format from the
        // contents.
        c.write(picture, good);
        EXPECT_FALSE(QImage(good).isNull()) << c.encoder;
    }

    // Side by side, a failing JPEG is the failure reported, as when it is written first.
    QString message;
    // Neither file can be written here, so both encodings fail; the one Failure that reaches the
    // caller must name the .jpg whichever of them failed first.
    try {
        writeBothEncodings(picture, notAFolder + QStringLiteral("/tmp"));
    } catch (const Failure& f) {
        message = f.message();
    }
    EXPECT_TRUE(message.contains(QStringLiteral("tmp.jpg"))) << message.toStdString();
}

} // namespace image_encoder_test
