#pragma once

#include "export/PngLines.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// A PNG whose image data is deflated in bands, each on its own thread, and joined into one
// zlib stream. Every band is compressed by zlib at level 9 with the 32 KiB of filtered data
// before it as its dictionary, so a match may reach back across the cut exactly as in one
// stream; a band ends on a byte boundary (a sync flush, the last one the stream's end).

// The filtered bytes that precede a band and that its deflate may refer to.
inline constexpr std::size_t DeflateWindow = 32768;

// About this many filtered bytes go into one band: small enough to redo a touched band quickly,
// large enough that the cuts cost next to nothing in size.
inline constexpr std::size_t PngBandBytes = 128 * 1024;

struct DeflatedBand
{
    std::vector<std::uint8_t> bytes;
    unsigned long adler = 1; // Adler-32 of the band's input
    std::size_t inputSize = 0;
};

// Deflates `data` at level 9 as a band of a raw deflate stream, primed with `dictionary`.
// Returns an empty band with inputSize 0 when `stop` turns true on the way.
DeflatedBand deflateBand(std::span<const std::uint8_t> dictionary,
                         std::span<const std::uint8_t> data, bool last,
                         const std::atomic<bool>* stop = nullptr);

// The rows of each band: [first, end) pairs covering the picture in order. At most `bands`
// bands when given, else about PngBandBytes of filtered data each; never an empty band.
struct RowRange
{
    int first = 0;
    int end = 0;
};
std::vector<RowRange> pngBands(const PngLayout& layout, int bands = 0);

// The zlib stream's two-byte header: deflate, 32 KiB window, level 9.
inline constexpr std::uint8_t ZlibHeader[2] = {0x78, 0xda};

// The complete PNG file from deflated bands in order. `write` takes (data, size) pieces.
using ByteWriter = std::function<void(const void* data, std::size_t size)>;
void writePngFromBands(const PngLayout& layout, const std::vector<const DeflatedBand*>& bands,
                       const ByteWriter& write);

// The bands of one picture: their filtered lines and deflated data, each shared so that a
// background encoder can hand over what it made. A null entry is still to be made.
struct PngBandWork
{
    PngLayout layout;
    std::vector<RowRange> ranges;
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> filtered;
    std::vector<std::shared_ptr<const DeflatedBand>> deflated;
};
PngBandWork freshBandWork(const QImage& picture, int bands = 0);

// The first band whose filtered lines the dictionary of band `k` reaches into.
std::size_t firstDictionaryBand(const PngBandWork& work, std::size_t k);
// The last (up to) 32 KiB of filtered lines before band `k`; every band it reaches is filtered.
std::vector<std::uint8_t> dictionaryOf(const PngBandWork& work, std::size_t k);
// The filtered lines of band `k` from `picture`.
std::shared_ptr<const std::vector<std::uint8_t>> filterBand(const QImage& picture,
                                                            const PngBandWork& work, std::size_t k);
// Filters and deflates every band still to be made, on `threads` threads; `picture` is the one
// the bands show.
void completeBandWork(const QImage& picture, PngBandWork& work, int threads);
// The PNG file of completed bands.
std::vector<std::uint8_t> pngFileOf(const PngBandWork& work);

// The whole picture as a PNG file, its bands deflated on `threads` threads (0: every core).
std::vector<std::uint8_t> encodeSplitPng(const QImage& picture, int threads = 0, int bands = 0);

// The number of threads that "every core" means here.
int encoderThreads();

// Runs fn(i) for i in [0, count) on up to `threads` threads, the calling one among them.
void forEachParallel(std::size_t count, int threads, const std::function<void(std::size_t)>& fn);
