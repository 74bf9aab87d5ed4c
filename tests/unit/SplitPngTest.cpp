// The PNG deflated in bands on several threads, and the encoding made ahead while the editor
// shows the picture, checked against zlib, libpng and libjpeg themselves.
#include "export/SplitPng.h"
#include "export/EncodingAhead.h"
#include "export/JpegEncoder.h"
#include "export/PngEncoder.h"
#include "support/PngFile.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <vector>

namespace split_png_test {

using Bytes = std::vector<std::uint8_t>;
using testsupport::inflateAll;
using testsupport::PngChunk;
using testsupport::pngChunks;
using testsupport::waitFor;

QByteArray bytesOf(const Bytes& file)
{
    return QByteArray(reinterpret_cast<const char*>(file.data()),
                      static_cast<qsizetype>(file.size()));
}

// Mixes content that deflates well (a gradient, a flat panel, repeated text) with noise that
// hardly deflates at all. The same size and seed give the same picture again, and the seed affects
// only the noise. At very small heights parts drop out: with h = 5 the text loop would start at
// row 14, past its end at row 2.
QImage screenshotLike(int w, int h, quint32 seed = 7)
{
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
    // The painter is finished before the pixels are written directly through scanLine.
    p.end();
    QRandomGenerator random(seed);
    // The noise fills the right half of the bottom third: for 640x480 that is rows 320 to 479 and
    // columns 320 to 639. With h = 1 the start row is 0, so the single row gets noise too. The
    // alpha byte is forced to 0xff, as Format_RGB32 expects.
    for (int y = h * 2 / 3; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = w / 2; x < w; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// The pictures made here have a colour table of 200 entries for Format_Indexed8 and of 2 for the
// one-bit formats. The fixed seed makes them repeatable.
QImage indexed(int w, int h, QImage::Format format)
{
    QImage image(w, h, format);
    const int colours = format == QImage::Format_Indexed8 ? 200 : 2;
    QList<QRgb> table;
    // The blue part alone, 255 - i, differs for each entry, so two indices never share a colour
    // and a wrong index shows in the pixels read back. Entry 0 is (0, 0, 255) and entry 1 is (37,
    // 91, 254).
    for (int i = 0; i < colours; ++i)
        table << qRgb(i * 37 % 256, i * 91 % 256, 255 - i);
    image.setColorTable(table);
    // For indexed formats setPixel takes an index into the table, not a colour. Cells of 7 by 5
    // pixels are either random or a regular diagonal pattern, and both expressions stay below the
    // table's size.
    QRandomGenerator random(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           (x / 7 + y / 5) % 3 == 0 ? random.bounded(colours) : (x + y) % colours);
    return image;
}

// The zlib stream of the IDAT chunks; every chunk but the last is full.
QByteArray idatStream(const Bytes& file)
{
    QByteArray stream;
    std::vector<qsizetype> sizes;
    for (const PngChunk& c : pngChunks(bytesOf(file)))
        if (c.type == "IDAT") {
            stream += c.data;
            sizes.push_back(c.data.size());
        }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_LE(sizes[i], PngIdatChunkLimit);
        if (i + 1 < sizes.size()) {
            EXPECT_EQ(sizes[i], PngIdatChunkLimit);
        }
    }
    return stream;
}

// The picture's rows in PNG's byte order, as the test reads them from the picture itself.
QByteArray expectedRows(const QImage& picture)
{
    // Format_MonoLSB has no branch of its own here and would be read as RGB, so the caller
    // converts such a picture to Format_Mono first.
    QByteArray rows;
    for (int y = 0; y < picture.height(); ++y) {
        if (picture.format() == QImage::Format_Indexed8 ||
            picture.format() == QImage::Format_Mono) {
            const int n = picture.format() == QImage::Format_Mono ? (picture.width() + 7) / 8
                                                                  : picture.width();
            // Only the bytes that hold pixels are copied, because QImage pads its scan lines to a
            // multiple of four bytes: a 301-pixel 8-bit row occupies 304.
            QByteArray line(reinterpret_cast<const char*>(picture.constScanLine(y)), n);
            // Clears the unused low bits of the last byte, whose content in a QImage is not
            // defined. At width 299 three pixels are left over: 0xff00 >> 3 is 0x1fe0, and its low
            // byte 0xe0 keeps just the top three bits.
            if (picture.format() == QImage::Format_Mono && picture.width() % 8)
                line[n - 1] = static_cast<char>(line[n - 1] & (0xff00 >> (picture.width() % 8)));
            rows += line;
            continue;
        }
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            rows += static_cast<char>(qRed(p));
            rows += static_cast<char>(qGreen(p));
            rows += static_cast<char>(qBlue(p));
        }
    }
    return rows;
}

// Undoes the Sub filter of each line; every line must say Sub.
QByteArray unfiltered(const QByteArray& lines, int lineBytes, int distance)
{
    QByteArray rows;
    // lineBytes counts the filter type byte as well, so a row has lineBytes - 1 bytes of pixels.
    for (qsizetype at = 0; at < lines.size(); at += lineBytes) {
        EXPECT_EQ(lines[at], 1) << "filter type of line " << at / lineBytes;
        QByteArray row = lines.mid(at + 1, lineBytes - 1);
        // Works from left to right in place, so the byte added is already restored. The first
        // `distance` bytes have no left neighbour and stay as they are. With distance 3, the bytes
        // 10 20 30 5 5 5 become 10 20 30 15 25 35, and the cast makes sums wrap at 256.
        for (int i = distance; i < row.size(); ++i)
            row[i] = static_cast<char>(row[i] + row[i - distance]);
        rows += row;
    }
    return rows;
}

// libpng's own reading of the file, as 8-bit RGB.
QImage readWithLibpng(const Bytes& file)
{
    png_image image{};
    // libpng's simplified API refuses a structure whose version is not set. A file it cannot read
    // gives a null image, which the callers can test or compare.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return {};
    image.format = PNG_FORMAT_RGB;
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_RGB888);
    // The stride is passed explicitly because Format_RGB888 rows are padded: 333 pixels take 999
    // bytes but a line occupies 1000.
    const bool ok = png_image_finish_read(&image, nullptr, out.bits(),
                                          static_cast<png_int_32>(out.bytesPerLine()), nullptr);
    png_image_free(&image);
    return ok ? out : QImage();
}

// A raw deflate of one band at `level`, primed with `dictionary`, ended as the encoder ends it.
QByteArray deflateBandAt(const QByteArray& dictionary, const QByteArray& data, bool last, int level)
{
    z_stream z{};
    // The negative window bits ask for raw deflate with a 32 KiB window: no header and no
    // checksum, since those belong once to the whole stream and not to a band.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (!dictionary.isEmpty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.constData()),
                             static_cast<uInt>(dictionary.size()));
    // deflateBound is meant for a single Z_FINISH call, so the extra 64 bytes leave room for the
    // marker that a sync flush appends.
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size())) + 64),
                   Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends on a byte boundary without marking a final block, so the next band's
    // output can simply be appended. Only the last band may use Z_FINISH, or an inflater would
    // stop early.
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.truncate(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

struct Case
{
    const char* name;
    QImage picture;
    int bands; // 0: the encoder's own choice
};

// The order matters: the first EncodingAhead test picks entries 0, 5 and 6 by index, so new cases
// belong at the end.
std::vector<Case> cases()
{
    return {
        {"640x480 screenshot", screenshotLike(640, 480), 0},
        {"one row", screenshotLike(900, 1), 0},
        {"fewer rows than bands", screenshotLike(120, 5), 8},
        {"odd width, a band per row", screenshotLike(333, 77), 77},
        {"tall, many bands", screenshotLike(97, 3001, 4), 0},
        {"8-bit palette", indexed(301, 203, QImage::Format_Indexed8), 6},
        {"1-bit palette", indexed(299, 150, QImage::Format_Mono), 5},
        {"1-bit palette, least bit first", indexed(77, 40, QImage::Format_MonoLSB), 3},
    };
}

TEST(SplitPng, InflatesAndReadsBackToThePictureAtOneTwoAndEightThreads)
{
    for (const Case& c : cases()) {
        const PngLayout layout = pngLayoutOf(c.picture);
        // PNG stores the leftmost pixel of a byte in the highest bit, so the least-bit-first
        // picture is compared through its Format_Mono form.
        const QImage asMono = c.picture.format() == QImage::Format_MonoLSB
                                  ? c.picture.convertToFormat(QImage::Format_Mono)
                                  : c.picture;
        Bytes first;
        // The file from one thread is kept in `first`, and those from two and eight threads must
        // equal it byte for byte.
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const Bytes file = encodeSplitPng(c.picture, threads, c.bands);
            const auto chunks = pngChunks(bytesOf(file));
            ASSERT_GE(chunks.size(), 3u);
            EXPECT_EQ(chunks.front().type, QByteArray("IHDR"));
            // In IHDR the width and the height take four bytes each, which puts the bit depth at
            // byte 8 and the colour type at byte 9.
            EXPECT_EQ(chunks.front().data[8], layout.bitDepth);
            EXPECT_EQ(chunks.front().data[9], layout.colourType);
            EXPECT_EQ(chunks.back().type, QByteArray("IEND"));
            const QByteArray lines = inflateAll(idatStream(file));
            // Must hold before the filter is undone, because unfiltered steps through the data in
            // whole lines.
            ASSERT_EQ(lines.size(), static_cast<qsizetype>(layout.lineBytes()) * layout.height);
            EXPECT_TRUE(unfiltered(lines, static_cast<int>(layout.lineBytes()),
                                   static_cast<int>(layout.filterDistance())) ==
                        expectedRows(asMono));
            const QImage back = readWithLibpng(file);
            ASSERT_FALSE(back.isNull());
            EXPECT_TRUE(back == c.picture.convertToFormat(QImage::Format_RGB888));
            if (first.empty())
                first = file;
            else
                EXPECT_TRUE(file == first) << "the threads change nothing in the file";
        }
    }
}

TEST(SplitPng, EveryBandIsZlibLevelNineOverItsDictionary)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = encodeSplitPng(c.picture, 2, c.bands);
        const QByteArray stream = idatStream(file);
        EXPECT_EQ(static_cast<uchar>(stream[0]), 0x78) << "deflate, 32 KiB window";
        EXPECT_EQ(static_cast<uchar>(stream[1]) >> 6, 3) << "FLEVEL: level 9";
        const QByteArray lines = inflateAll(stream);
        const PngLayout layout = pngLayoutOf(c.picture);
        const auto bands = pngBands(layout, c.bands);
        // The test's own zlib calls, band by band, give the encoder's stream.
        QByteArray remade = stream.left(2);
        // Both rebuilt streams start with the encoder's own two header bytes, which were checked
        // above; the bands and the checksum are made here.
        QByteArray atLevel8 = remade;
        for (std::size_t k = 0; k < bands.size(); ++k) {
            const qsizetype begin = static_cast<qsizetype>(layout.lineBytes()) * bands[k].first;
            const qsizetype end = static_cast<qsizetype>(layout.lineBytes()) * bands[k].end;
            // The dictionary is the filtered data just before the band, at most one deflate window
            // of it. A band that begins at byte 20000 gets 20000 bytes, one at 100000 gets 32768,
            // and the first band gets none.
            const qsizetype window = std::min<qsizetype>(begin, 32768);
            const QByteArray dictionary = lines.mid(begin - window, window);
            const bool last = k + 1 == bands.size();
            remade += deflateBandAt(dictionary, lines.mid(begin, end - begin), last, 9);
            atLevel8 += deflateBandAt(dictionary, lines.mid(begin, end - begin), last, 8);
        }
        // The checksum covers the uncompressed lines of the whole picture, not the separate bands.
        // The inner call returns Adler-32's starting value, 1.
        const uLong adler =
            adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(lines.constData()),
                    static_cast<uInt>(lines.size()));
        for (QByteArray* s : {&remade, &atLevel8}) {
            // A zlib stream ends with its Adler-32, highest byte first.
            const uchar check[4] = {uchar(adler >> 24), uchar(adler >> 16), uchar(adler >> 8),
                                    uchar(adler)};
            s->append(reinterpret_cast<const char*>(check), 4);
        }
        EXPECT_TRUE(remade == stream);
        // Shows that the match above depends on the level, so an encoder that used level 8 would
        // be noticed.
        if (lines.size() > 50000) { // small data comes out the same at levels 8 and 9
            EXPECT_FALSE(atLevel8 == stream);
        }
    }
}

TEST(SplitPng, WithinHalfAPercentOfOneStreamAtLevelNine)
{
    QTemporaryDir dir;
    for (const QImage& picture : {screenshotLike(1920, 1080, 11), screenshotLike(1280, 2000, 5)}) {
        const QString path = dir.filePath(QStringLiteral("one.png"));
        writePngFile(picture, path);
        const double single = static_cast<double>(QFileInfo(path).size());
        const double split = static_cast<double>(encodeSplitPng(picture).size());
        // Splitting costs some bytes at each band's end, and this caps the cost: a single-stream
        // file of 1,000,000 bytes allows 1,005,000.
        EXPECT_LE(split, single * 1.005) << picture.width() << "x" << picture.height();
    }
}

// Runs the event loop until the encoder has made everything, or gives up.
bool settles(const EncodingAhead& ahead, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    // Each call is given at most 5 ms of events, so the deadline is looked at often. The state is
    // asked again after the loop, so work finished at the last moment still counts.
    while (!ahead.upToDate() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return ahead.upToDate();
}

// Gives the bytes that writeJpegFile puts on disk, as the reference for the JPEG made ahead. They
// are read into memory before the temporary folder goes away on return.
Bytes jpegOf(const QImage& picture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    writeJpegFile(picture, path);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

// Draws a bar across rows [top, top + height) as a drawing tool does, and says so.
QRegion drawBar(QImage& picture, int top, int height)
{
    const QRect bar(10, top, picture.width() / 2, height);
    // The unnamed painter is destroyed at the end of this statement, so the drawing is complete
    // before the region is returned and reported.
    QPainter(&picture).fillRect(bar, QColor(255, 0, 0));
    return bar;
}

TEST(EncodingAhead, MadeAheadTheFilesAreThoseOfAnEncodingAtTheClick)
{
    for (const Case& c : {cases()[0], cases()[5], cases()[6]}) {
        SCOPED_TRACE(c.name);
        // Declared before `ahead`, which is given its address: locals are destroyed in reverse
        // order, so the picture outlives the encoder.
        QImage picture = c.picture;
        EncodingAhead ahead;
        ahead.setThreads(2);
        ahead.begin(&picture);
        ASSERT_TRUE(settles(ahead));
        PreparedEncodings prepared = ahead.take();
        ASSERT_TRUE(prepared.png);
        for (std::size_t k = 0; k < prepared.png->deflated.size(); ++k)
            EXPECT_TRUE(prepared.png->deflated[k]) << "band " << k << " was made ahead";
        ASSERT_TRUE(prepared.jpeg);
        // finishEncodings takes over the prepared parts, so the checks on them have to come before
        // this call.
        const PictureEncodings files = finishEncodings(picture, std::move(prepared), 1);
        EXPECT_TRUE(files.png == encodeSplitPng(picture, 1));
        EXPECT_TRUE(files.jpeg == jpegOf(picture));
    }
}

TEST(EncodingAhead, AChangeJustBeforeTheClickRedoesItsBandTheNextAndTheJpeg)
{
    QImage picture = screenshotLike(640, 480);
    EncodingAhead ahead;
    ahead.setThreads(2);
    ahead.setBands(8); // 60 rows each
    ahead.begin(&picture);
    ASSERT_TRUE(settles(ahead));
    // A line is 1921 bytes (the filter byte and 640 RGB pixels), so a 32768-byte dictionary
    // reaches back about 17 rows. Band 3 starts at row 180 and its dictionary goes back to row
    // 162, which takes in rows 172 to 176. That of band 4, starting at row 240, does not reach
    // them.
    ahead.changed(drawBar(picture, 172, 5)); // inside band 2, in the dictionary of band 3
    PreparedEncodings prepared = ahead.take();
    ASSERT_TRUE(prepared.png);
    std::vector<bool> kept;
    for (const auto& band : prepared.png->deflated)
        kept.push_back(band != nullptr);
    EXPECT_EQ(kept, (std::vector<bool>{true, true, false, false, true, true, true, true}));
    // The JPEG is not split into bands, so even a small change discards it whole.
    EXPECT_FALSE(prepared.jpeg);
    const PictureEncodings files = finishEncodings(picture, std::move(prepared), 2);
    // Band 4 and on were made before the change and are still right.
    const Bytes fresh = [&] {
        PngBandWork work = freshBandWork(picture, 8);
        completeBandWork(picture, work, 1);
        return pngFileOf(work);
    }();
    EXPECT_TRUE(files.png == fresh);
    EXPECT_TRUE(readWithLibpng(files.png) == picture.convertToFormat(QImage::Format_RGB888));
    EXPECT_TRUE(files.jpeg == jpegOf(picture));
}

TEST(EncodingAhead, ChangesWhileItWorksAreAllInTheFiles)
{
    QImage picture = screenshotLike(800, 1200);
    EncodingAhead ahead;
    ahead.setThreads(3);
    ahead.begin(&picture);
    for (int i = 0; i < 40; ++i) {
        // Tops stay below 1190 and heights run from 3 to 9, so each bar lies wholly inside the
        // 1200 rows. The step of 97 scatters successive bars over different parts of the picture.
        ahead.changed(drawBar(picture, (i * 97) % 1190, 3 + i % 7));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 3);
        if (i % 10 == 0) // now and then long enough for the stale work to start again
            QTest::qWait(150);
    }
    // There is no wait for the encoder to settle: whatever is missing or stale at this moment has
    // to be made by finishEncodings.
    const PictureEncodings files = finishEncodings(picture, ahead.take(), 2);
    EXPECT_TRUE(files.png == encodeSplitPng(picture, 1));
    EXPECT_TRUE(files.jpeg == jpegOf(picture));
}

TEST(EncodingAhead, ANewPictureDuringTheWorkLeavesNothingOfTheOldOne)
{
    // The same size, so that the old picture's bands would fit the new one.
    QImage first = screenshotLike(640, 480, 1);
    // Only the noise differs between the two, and it starts at row 320. With 60 rows to a band, a
    // leftover from the old picture would therefore show in bands 5 to 7 or in the JPEG.
    QImage second = screenshotLike(640, 480, 2);
    EncodingAhead ahead;
    ahead.setThreads(2);
    ahead.setBands(8);
    ahead.begin(&first);
    QElapsedTimer clock;
    clock.start();
    // Lets the work on the first picture get under way, then replaces the picture without a cancel
    // in between.
    while (clock.elapsed() < 40)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ahead.begin(&second);
    ASSERT_TRUE(settles(ahead));
    const PictureEncodings files = finishEncodings(second, ahead.take(), 1);
    // The band count shapes the file, so the reference is made with the same 8 bands as given to
    // setBands.
    EXPECT_TRUE(files.png == encodeSplitPng(second, 1, 8));
    EXPECT_TRUE(files.jpeg == jpegOf(second));
}

TEST(EncodingAhead, ACancelStopsTheWorkFreesWhatItMadeAndHandsNothingOver)
{
    QImage picture = screenshotLike(1280, 960);
    EncodingAhead ahead;
    ahead.setThreads(2);
    ahead.setBands(8);

    // In the middle of the work: the threads end, and no copy of the picture is left in them.
    ahead.begin(&picture);
    ASSERT_FALSE(picture.isDetached()) << "the work holds a copy of the picture";
    ASSERT_EQ(ahead.runningThreads(), 2);
    ahead.cancel();
    EXPECT_EQ(ahead.heldBytes(), 0u);
    EXPECT_TRUE(waitFor([&] { return ahead.runningThreads() == 0; }));
    EXPECT_EQ(ahead.heldBytes(), 0u) << "a thread kept what it made after the cancel";
    EXPECT_TRUE(picture.isDetached());
    PreparedEncodings prepared = ahead.take();
    EXPECT_FALSE(prepared.png);
    EXPECT_FALSE(prepared.jpeg);

    // Once everything is made: the bands and the JPEG go with the cancel.
    ahead.begin(&picture);
    ASSERT_TRUE(settles(ahead));
    ASSERT_GT(ahead.heldBytes(), 0u);
    ahead.cancel();
    EXPECT_EQ(ahead.heldBytes(), 0u);
    EXPECT_TRUE(waitFor([&] { return ahead.runningThreads() == 0; }));
    prepared = ahead.take();
    EXPECT_FALSE(prepared.png);
    EXPECT_FALSE(prepared.jpeg);

    // And a take right after begin hands over only what is right.
    ahead.begin(&picture);
    const PictureEncodings files = finishEncodings(picture, ahead.take(), 2);
    EXPECT_TRUE(files.png == encodeSplitPng(picture, 1, 8));
}

} // namespace split_png_test
