/*
 * Builds a PNG by filtering and deflating bands of rows in parallel, then joining them into one
 * zlib stream. freshBandWork plans the bands, completeBandWork fills the missing ones in two
 * passes, and pngFileOf passes them in order to writePngFromBands. Filtering has to be finished
 * before deflating, because a band's dictionary is taken from the filtered bands before it. The
 * PngBandWork carries everything between these steps, and a null pointer in it is the sole sign
 * that a band is not made yet.
 */
#include "export/SplitPng.h"

#include "export/PngEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace {

// PNG and the zlib check value store the highest byte first: 65535 becomes 0, 0, 255, 255.
void putBigEndian(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void writeChunk(const ByteWriter& write, const char* type, const std::uint8_t* data,
                std::size_t size)
{
    std::array<std::uint8_t, 8> head{};
    putBigEndian(head.data(), static_cast<std::uint32_t>(size));
    std::copy(type, type + 4, head.begin() + 4);
    // The CRC covers type and data but not the length. An empty chunk must skip the second call,
    // since crc32 given a null buffer returns its start value and would lose the type's CRC.
    uLong crc = crc32(0, head.data() + 4, 4);
    if (size)
        crc = crc32(crc, data, static_cast<uInt>(size));
    std::array<std::uint8_t, 4> tail{};
    putBigEndian(tail.data(), static_cast<std::uint32_t>(crc));
    write(head.data(), head.size());
    if (size)
        write(data, size);
    write(tail.data(), tail.size());
}

// Gathers the zlib stream into IDAT chunks of exactly PngIdatChunkLimit bytes, the last shorter.
class IdatWriter
{
public:
    // Keeps a reference, so `write` must outlive this object.
    explicit IdatWriter(const ByteWriter& write) : write_(write)
    {
        chunk_.reserve(PngIdatChunkLimit);
    }
    void add(const std::uint8_t* data, std::size_t size)
    {
        // With 65530 bytes held and 10 arriving, 5 complete the chunk and 5 begin the next.
        // Readers join the IDAT data again, so a cut may fall anywhere, even inside the header or
        // check value.
        while (size) {
            const std::size_t take =
                std::min(size, static_cast<std::size_t>(PngIdatChunkLimit) - chunk_.size());
            chunk_.insert(chunk_.end(), data, data + take);
            data += take;
            size -= take;
            if (chunk_.size() == static_cast<std::size_t>(PngIdatChunkLimit))
                flush();
        }
    }
    // Has to be called once more after the last add(), as no destructor writes the remainder. With
    // nothing held it writes no chunk.
    void flush()
    {
        if (!chunk_.empty())
            writeChunk(write_, "IDAT", chunk_.data(), chunk_.size());
        chunk_.clear();
    }

private:
    const ByteWriter& write_;
    std::vector<std::uint8_t> chunk_;
};

} // namespace

DeflatedBand deflateBand(std::span<const std::uint8_t> dictionary,
                         std::span<const std::uint8_t> data, bool last,
                         const std::atomic<bool>* stop)
{
    z_stream z{};
    // A raw stream: the zlib header and the check value are written once for all bands.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // Frees zlib's state on every way out from here: the normal return, a cancel or an exception.
    struct End
    {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    // Has to come before the first deflate call. The dictionary is not part of the output: a
    // decoder already holds these bytes from the bands before.
    if (!dictionary.empty())
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    DeflatedBand band;
    // Room for everything at once, plus the sync flush's empty stored block.
    band.bytes.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_out = band.bytes.data();
    z.avail_out = static_cast<uInt>(band.bytes.size());
    // Fed in pieces, so a cancel is seen within a few milliseconds.
    constexpr std::size_t Piece = 16 * 1024;
    std::size_t at = 0;
    bool final = false;
    while (!final) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        const std::size_t take = std::min(Piece, data.size() - at);
        // Empty input makes this true in the first round, so the stream is still flushed or
        // finished. 40000 bytes go in as 16384, 16384 and 7232.
        final = at + take == data.size();
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(take);
        at += take;
        // Only the last band may finish the stream, or a decoder would stop early. The others end
        // in a sync flush, which fills up to a whole byte so that the next band can simply be
        // appended.
        const int flush = final ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        while (true) {
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR)
                throw std::bad_alloc();
            // Room left over means zlib has nothing more to hand out for this flush. A full buffer
            // may hide pending output, so the call is repeated with the same flush value.
            if (z.avail_out != 0 && z.avail_in == 0)
                break;
            // Out of room: grow and go on where it stopped.
            const std::size_t used = band.bytes.size() - z.avail_out;
            band.bytes.resize(band.bytes.size() + 65536);
            // resize() may have moved the buffer, so the output pointer is worked out anew.
            z.next_out = band.bytes.data() + used;
            z.avail_out = static_cast<uInt>(band.bytes.size() - used);
        }
    }
    // Cuts off the room that was not used; the surplus memory is then given back, as bands may be
    // kept for a while.
    band.bytes.resize(band.bytes.size() - z.avail_out);
    band.bytes.shrink_to_fit();
    // Taken over the uncompressed input, without the dictionary, so that the bands' sums can be
    // combined into the whole stream's.
    band.adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    band.inputSize = data.size();
    return band;
}

std::vector<RowRange> pngBands(const PngLayout& layout, int bands)
{
    const int h = layout.height;
    int rowsPerBand;
    if (bands > 0) {
        // Rounded up, so there may be fewer bands than asked for: 5 rows in 4 bands gives 2 rows
        // each, hence 0-2, 2-4 and 4-5.
        rowsPerBand = std::max(1, (h + bands - 1) / bands);
    } else {
        // A truecolour row 1920 wide takes 5761 bytes, so a band gets 131072 / 5761 = 22 rows. A
        // line longer than PngBandBytes would give 0, hence the minimum of one row.
        rowsPerBand = std::max<int>(1, static_cast<int>(PngBandBytes / layout.lineBytes()));
    }
    std::vector<RowRange> ranges;
    for (int y = 0; y < h; y += rowsPerBand)
        ranges.push_back({y, std::min(h, y + rowsPerBand)});
    return ranges;
}

void writePngFromBands(const PngLayout& layout, const std::vector<const DeflatedBand*>& bands,
                       const ByteWriter& write)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    write(signature, sizeof signature);
    // The last three bytes stay zero: deflate, the standard filter method, no interlacing.
    std::array<std::uint8_t, 13> ihdr{};
    putBigEndian(ihdr.data(), static_cast<std::uint32_t>(layout.width));
    putBigEndian(ihdr.data() + 4, static_cast<std::uint32_t>(layout.height));
    ihdr[8] = static_cast<std::uint8_t>(layout.bitDepth);
    ihdr[9] = static_cast<std::uint8_t>(layout.colourType);
    writeChunk(write, "IHDR", ihdr.data(), ihdr.size());
    // The palette has to stand before the first IDAT chunk.
    if (layout.colourType == 3) {
        std::vector<std::uint8_t> plte;
        for (const auto& c : layout.palette)
            plte.insert(plte.end(), c.begin(), c.end());
        writeChunk(write, "PLTE", plte.data(), plte.size());
    }
    IdatWriter idat(write);
    idat.add(ZlibHeader, sizeof ZlibHeader);
    uLong adler = adler32(0, nullptr, 0);
    for (const DeflatedBand* band : bands) {
        idat.add(band->bytes.data(), band->bytes.size());
        // Gives the sum of the joined data without reading it again. It depends on the order and
        // on each band's exact input length.
        adler = adler32_combine(adler, band->adler, static_cast<z_off_t>(band->inputSize));
    }
    std::array<std::uint8_t, 4> check{};
    putBigEndian(check.data(), static_cast<std::uint32_t>(adler));
    idat.add(check.data(), check.size());
    // Sends out the last, shorter chunk, which must precede IEND.
    idat.flush();
    writeChunk(write, "IEND", nullptr, 0);
}

int encoderThreads()
{
    // hardware_concurrency() may return 0 when the number is not known.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void forEachParallel(std::size_t count, int threads, const std::function<void(std::size_t)>& fn)
{
    std::atomic<std::size_t> next = 0;
    std::exception_ptr failure;
    std::atomic<bool> failed = false;
    std::mutex failureLock;
    const auto work = [&] {
        // Each index is handed out once by the atomic counter. After a failure no new index is
        // started, but calls already running go on to their end.
        for (std::size_t i; !failed && (i = next++) < count;) {
            try {
                fn(i);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    // A count of 0 wraps round to a huge number here, which is why the loop below tests `count`
    // too. With 3 items and 8 threads there are 2 helpers, the caller being the third.
    const auto helpers =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads))) - 1;
    {
        // The jthreads join when this scope closes, so `failure` is read only after every helper
        // has ended.
        std::vector<std::jthread> pool;
        for (std::size_t i = 0; i < helpers && count > 0; ++i)
            pool.emplace_back(work);
        work();
    }
    // Only the first exception reaches the caller; later ones are dropped.
    if (failure)
        std::rethrow_exception(failure);
}

PngBandWork freshBandWork(const QImage& picture, int bands)
{
    PngBandWork work;
    work.layout = pngLayoutOf(picture);
    work.ranges = pngBands(work.layout, bands);
    // Filled with null pointers. A caller may put in bands it already has, and completeBandWork
    // leaves those alone.
    work.filtered.resize(work.ranges.size());
    work.deflated.resize(work.ranges.size());
    return work;
}

std::size_t firstDictionaryBand(const PngBandWork& work, std::size_t k)
{
    const std::size_t line = work.layout.lineBytes();
    const std::size_t start = line * static_cast<std::size_t>(work.ranges[k].first);
    // The min keeps the unsigned subtraction from going below zero near the top. With 1000-byte
    // lines and 10 rows per band, band 5 starts at 50000 and reaches back to 17232. Band 1 ends at
    // 20000 and is needed, band 0 ends at 10000 and is not, so the result is 1.
    const std::size_t reach = start - std::min(start, DeflateWindow);
    std::size_t j = k;
    while (j > 0 && line * static_cast<std::size_t>(work.ranges[j - 1].end) > reach)
        --j;
    return j;
}

std::vector<std::uint8_t> dictionaryOf(const PngBandWork& work, std::size_t k)
{
    std::vector<std::uint8_t> dictionary;
    for (std::size_t j = firstDictionaryBand(work, k); j < k; ++j)
        dictionary.insert(dictionary.end(), work.filtered[j]->begin(), work.filtered[j]->end());
    // Whole bands were gathered, so the front is cut and the bytes nearest to band `k` stay: of
    // 40000 bytes the first 7232 go.
    if (dictionary.size() > DeflateWindow)
        dictionary.erase(dictionary.begin(),
                         dictionary.begin() +
                             static_cast<std::ptrdiff_t>(dictionary.size() - DeflateWindow));
    return dictionary;
}

std::shared_ptr<const std::vector<std::uint8_t>> filterBand(const QImage& picture,
                                                            const PngBandWork& work, std::size_t k)
{
    const RowRange r = work.ranges[k];
    auto lines = std::make_shared<std::vector<std::uint8_t>>(
        work.layout.lineBytes() * static_cast<std::size_t>(r.end - r.first));
    filterLines(picture, work.layout, r.first, r.end, lines->data());
    return lines;
}

void completeBandWork(const QImage& picture, PngBandWork& work, int threads)
{
    if (threads <= 0)
        threads = encoderThreads();
    const std::size_t n = work.ranges.size();
    // Filters even bands that are already deflated, since a later band's dictionary may need their
    // lines. Each call writes only its own entry, so no lock is needed.
    forEachParallel(n, threads, [&](std::size_t k) {
        if (!work.filtered[k])
            work.filtered[k] = filterBand(picture, work, k);
    });
    forEachParallel(n, threads, [&](std::size_t k) {
        // A band handed in ready is used as it is, so it must have been deflated with this same
        // dictionary and the right `last` value.
        if (work.deflated[k])
            return;
        const std::vector<std::uint8_t> dictionary = dictionaryOf(work, k);
        work.deflated[k] = std::make_shared<const DeflatedBand>(
            deflateBand(dictionary, *work.filtered[k], k + 1 == n));
    });
}

std::vector<std::uint8_t> pngFileOf(const PngBandWork& work)
{
    std::vector<const DeflatedBand*> order;
    // Covers the fixed parts: signature 8, IHDR 25, a full palette 780 and IEND 12 come to 825
    // bytes. This is only a reservation, so a low estimate would cost a reallocation and no data.
    std::size_t size = 1024;
    // Every band must be complete by now, because the entries are dereferenced without a test.
    for (const auto& band : work.deflated) {
        order.push_back(band.get());
        size += band->bytes.size() + band->bytes.size() / PngIdatChunkLimit * 12 + 12;
    }
    std::vector<std::uint8_t> file;
    file.reserve(size);
    writePngFromBands(work.layout, order, [&file](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        file.insert(file.end(), bytes, bytes + size);
    });
    return file;
}

// The thread count changes only who does the work; the cuts, and with them the bytes, depend on
// the picture and `bands`.
std::vector<std::uint8_t> encodeSplitPng(const QImage& picture, int threads, int bands)
{
    PngBandWork work = freshBandWork(picture, bands);
    completeBandWork(picture, work, threads);
    return pngFileOf(work);
}
