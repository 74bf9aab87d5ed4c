#include "service/InflatedSize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <isa-l/igzip_lib.h>

namespace service {
namespace {

// Deflate, a window of at most 32 KiB, the check bits right, no preset dictionary.
bool zlibHeaderTaken(unsigned cmf, unsigned flg)
{
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

// The compressed bits, least significant first, across the pieces.
class Bits
{
public:
    explicit Bits(const std::vector<std::string_view>& pieces) : pieces_(&pieces) {}

    // At least 57 bits when the stream has them. Eight bytes are loaded at once where the piece
    // has them; the bits above `count_` are then the bytes that follow, which a later load
    // puts in the same place again.
    void fill()
    {
        if (count_ > 56) [[likely]]
            return;
        if (piece_ < pieces_->size() && (*pieces_)[piece_].size() - pos_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, (*pieces_)[piece_].data() + pos_, 8);
            buffer_ |= word << count_;
            const int bytes = (63 - count_) >> 3;
            pos_ += static_cast<std::size_t>(bytes);
            count_ += bytes * 8;
            return;
        }
        // Near a piece's end, byte by byte: the loaded bits above `count_` are cleared first,
        // since the next piece's bytes do not follow in memory.
        buffer_ &= count_ == 0 ? 0 : ~std::uint64_t(0) >> (64 - count_);
        while (count_ <= 56) {
            const int b = nextByte();
            if (b < 0)
                return;
            buffer_ |= std::uint64_t(b) << count_;
            count_ += 8;
        }
    }
    bool take(int n, unsigned* out)
    {
        if (count_ < n) {
            fill();
            if (count_ < n)
                return false;
        }
        *out = static_cast<unsigned>(buffer_ & ((std::uint64_t(1) << n) - 1));
        drop(n);
        return true;
    }
    void drop(int n)
    {
        buffer_ >>= n;
        count_ -= n;
    }
    std::uint64_t peek() const { return buffer_; }
    int available() const { return count_; }
    void toByte() { drop(count_ % 8); }
    // Whole bytes passed over (after toByte()).
    bool skip(std::uint64_t n)
    {
        while (n > 0 && count_ >= 8) {
            drop(8);
            --n;
        }
        if (n > 0)
            buffer_ = 0; // what was loaded ahead is passed over
        while (n > 0) {
            if (piece_ == pieces_->size())
                return false;
            const std::uint64_t here = std::min<std::uint64_t>(n, (*pieces_)[piece_].size() - pos_);
            pos_ += here;
            n -= here;
            if (pos_ == (*pieces_)[piece_].size()) {
                ++piece_;
                pos_ = 0;
            }
        }
        return true;
    }
    bool atEnd()
    {
        if (count_ > 0)
            return false;
        while (piece_ < pieces_->size() && pos_ == (*pieces_)[piece_].size()) {
            ++piece_;
            pos_ = 0;
        }
        return piece_ == pieces_->size();
    }

private:
    int nextByte()
    {
        while (piece_ < pieces_->size() && pos_ == (*pieces_)[piece_].size()) {
            ++piece_;
            pos_ = 0;
        }
        if (piece_ == pieces_->size())
            return -1;
        return static_cast<unsigned char>((*pieces_)[piece_][pos_++]);
    }

    const std::vector<std::string_view>* pieces_;
    std::size_t piece_ = 0;
    std::size_t pos_ = 0;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

constexpr int MaxBits = 15;
constexpr int FastBits = 10;

// A canonical Huffman code: codes of up to FastBits bits found in one look-up, longer ones
// bit by bit.
struct Huffman
{
    std::array<std::uint16_t, MaxBits + 1> count{};
    std::array<std::uint16_t, 320> symbol{};
    std::array<std::uint16_t, 1 << FastBits> fast{}; // length << 9 | symbol; 0: look further
    // For counting: the literals that follow each other from the look-up's bits, as many as
    // lie wholly within them: count << 4 | bits; 0 when the first symbol is no literal.
    std::array<std::uint16_t, 1 << FastBits> literals{};

    // < 0: over-subscribed; > 0: incomplete; 0: complete.
    int build(const std::uint8_t* lengths, int n, bool literalRuns = false)
    {
        count.fill(0);
        fast.fill(0);
        for (int s = 0; s < n; ++s)
            ++count[lengths[s]];
        if (count[0] == n)
            return 0; // no codes: complete, and nothing can be decoded
        int left = 1;
        for (int len = 1; len <= MaxBits; ++len) {
            left <<= 1;
            left -= count[len];
            if (left < 0)
                return left;
        }
        std::array<std::uint16_t, MaxBits + 1> offsets{};
        for (int len = 1; len < MaxBits; ++len)
            offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + count[len]);
        for (int s = 0; s < n; ++s)
            if (lengths[s])
                symbol[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
        // The fast table: each code bit-reversed, as the stream carries it.
        unsigned code = 0;
        int index = 0;
        for (int len = 1; len <= FastBits; ++len) {
            for (int k = 0; k < count[len]; ++k, ++code, ++index) {
                unsigned reversed = 0;
                for (int b = 0; b < len; ++b)
                    reversed |= ((code >> b) & 1u) << (len - 1 - b);
                for (unsigned i = reversed; i < (1u << FastBits); i += 1u << len)
                    fast[i] = static_cast<std::uint16_t>(len << 9 | symbol[index]);
            }
            code <<= 1;
        }
        // Literals are most of a picture's symbols; one look-up counts several of them.
        for (unsigned i = 0; literalRuns && i < (1u << FastBits); ++i) {
            int used = 0, found = 0;
            for (;;) {
                const std::uint16_t entry = fast[i >> used];
                const int len = entry >> 9;
                if (!entry || (entry & 0x1ff) >= 256 || used + len > FastBits)
                    break;
                used += len;
                ++found;
            }
            literals[i] = static_cast<std::uint16_t>(found << 4 | used);
        }
        return left;
    }
};

// A code longer than FastBits, bit by bit.
int decodeSlowly(Bits& bits, const Huffman& h)
{
    const std::uint64_t peek = bits.peek();
    int code = 0, first = 0, index = 0;
    const int most = std::min(MaxBits, bits.available());
    for (int len = 1; len <= most; ++len) {
        code |= static_cast<int>((peek >> (len - 1)) & 1u);
        const int count = h.count[len];
        if (code - count < first) {
            bits.drop(len);
            return h.symbol[index + (code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

// The next symbol; -1 when the bits are no code or run out.
inline int decode(Bits& bits, const Huffman& h)
{
    bits.fill();
    const std::uint16_t entry = h.fast[bits.peek() & ((1u << FastBits) - 1)];
    if (entry) [[likely]] {
        const int len = entry >> 9;
        if (len > bits.available()) [[unlikely]]
            return -1;
        bits.drop(len);
        return entry & 0x1ff;
    }
    return decodeSlowly(bits, h);
}

constexpr std::array<std::uint16_t, 29> LengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                   15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DistanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DistanceExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class Counter
{
public:
    Counter(Bits& bits, std::uint64_t limit) : bits_(bits), limit_(limit) {}

    bool stored()
    {
        bits_.toByte();
        unsigned length = 0, complement = 0;
        if (!bits_.take(16, &length) || !bits_.take(16, &complement) ||
            length != (~complement & 0xffffu))
            return false;
        size_ += length;
        return size_ <= limit_ && bits_.skip(length);
    }
    bool fixed()
    {
        static const auto tables = [] {
            std::array<Huffman, 2> t;
            std::array<std::uint8_t, 320> lengths{};
            for (int s = 0; s < 288; ++s)
                lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            t[0].build(lengths.data(), 288, true);
            lengths.fill(5);
            t[1].build(lengths.data(), 30);
            return t;
        }();
        return codes(tables[0], tables[1]);
    }
    bool dynamic()
    {
        unsigned nlen = 0, ndist = 0, ncode = 0;
        if (!bits_.take(5, &nlen) || !bits_.take(5, &ndist) || !bits_.take(4, &ncode))
            return false;
        nlen += 257;
        ndist += 1;
        ncode += 4;
        if (nlen > 286 || ndist > 30)
            return false;
        static constexpr std::array<std::uint8_t, 19> order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::array<std::uint8_t, 320> lengths{};
        for (unsigned i = 0; i < ncode; ++i) {
            unsigned l = 0;
            if (!bits_.take(3, &l))
                return false;
            lengths[order[i]] = static_cast<std::uint8_t>(l);
        }
        Huffman lengthCode;
        if (lengthCode.build(lengths.data(), 19) != 0)
            return false;
        lengths.fill(0);
        for (unsigned at = 0; at < nlen + ndist;) {
            const int sym = decode(bits_, lengthCode);
            if (sym < 0)
                return false;
            if (sym < 16) {
                lengths[at++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            unsigned repeat = 0, extra = 0;
            std::uint8_t value = 0;
            if (sym == 16) {
                if (at == 0 || !bits_.take(2, &extra))
                    return false;
                value = lengths[at - 1];
                repeat = 3 + extra;
            } else if (sym == 17) {
                if (!bits_.take(3, &extra))
                    return false;
                repeat = 3 + extra;
            } else {
                if (!bits_.take(7, &extra))
                    return false;
                repeat = 11 + extra;
            }
            if (at + repeat > nlen + ndist)
                return false;
            while (repeat--)
                lengths[at++] = value;
        }
        if (lengths[256] == 0)
            return false; // no end-of-block code
        Huffman literal, distance;
        // An incomplete code is allowed only when it is a single code of one bit.
        const int l = literal.build(lengths.data(), static_cast<int>(nlen), true);
        if (l < 0 || (l > 0 && nlen - literal.count[0] != 1))
            return false;
        const int d = distance.build(lengths.data() + nlen, static_cast<int>(ndist));
        if (d < 0 || (d > 0 && ndist - distance.count[0] != 1))
            return false;
        return codes(literal, distance);
    }
    std::uint64_t size() const { return size_; }

private:
    // The bits and the count in locals while the block is decoded: kept in the members, they
    // would be stored back after every symbol.
    bool codes(const Huffman& literal, const Huffman& distance)
    {
        Bits bits = bits_;
        std::uint64_t size = size_;
        const bool ok = block(literal, distance, bits, size, limit_);
        bits_ = bits;
        size_ = size;
        return ok;
    }
    static bool block(const Huffman& literal, const Huffman& distance, Bits& bits,
                      std::uint64_t& size, std::uint64_t limit)
    {
        constexpr unsigned fastMask = (1u << FastBits) - 1;
        for (;;) {
            bits.fill();
            const std::uint16_t run = literal.literals[bits.peek() & fastMask];
            if (run && (run & 15) <= bits.available()) [[likely]] {
                bits.drop(run & 15);
                size += run >> 4;
                if (size > limit)
                    return false;
                continue;
            }
            int sym = decode(bits, literal);
            if (sym < 0)
                return false;
            if (sym < 256) {
                if (++size > limit)
                    return false;
                continue;
            }
            if (sym == 256)
                return true;
            sym -= 257;
            if (sym >= 29)
                return false;
            unsigned extra = 0;
            std::uint64_t length = 0;
            int dsym = -1;
            // The length's extra bits, the distance's code and its extra bits take at most 33
            // bits: away from the stream's end they are there without asking.
            if (bits.available() >= 33) [[likely]] {
                const int lengthExtra = LengthExtra[sym];
                length = LengthBase[sym] + (bits.peek() & ((1u << lengthExtra) - 1));
                bits.drop(lengthExtra);
                const std::uint16_t entry = distance.fast[bits.peek() & fastMask];
                if (entry) {
                    bits.drop(entry >> 9);
                    dsym = entry & 0x1ff;
                } else {
                    dsym = decodeSlowly(bits, distance);
                }
                if (dsym < 0 || dsym >= 30)
                    return false;
                const int distanceExtra = DistanceExtra[dsym];
                extra = static_cast<unsigned>(bits.peek() & ((1u << distanceExtra) - 1));
                bits.drop(distanceExtra);
            } else {
                if (!bits.take(LengthExtra[sym], &extra))
                    return false;
                length = LengthBase[sym] + extra;
                dsym = decode(bits, distance);
                if (dsym < 0 || dsym >= 30 || !bits.take(DistanceExtra[dsym], &extra))
                    return false;
            }
            if (DistanceBase[dsym] + extra > size)
                return false; // before the stream's start
            size += length;
            if (size > limit)
                return false;
        }
    }

    Bits& bits_;
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
};

// The deflate data inflated with ISA-L's streaming inflate into one small buffer, written
// over; the zlib header read and the check value's bytes counted here, as the count does.
std::optional<std::uint64_t> inflatedByInflating(const std::vector<std::string_view>& pieces,
                                                 std::uint64_t limit)
{
    unsigned char header[2];
    std::size_t got = 0, piece = 0, at = 0;
    while (got < 2 && piece < pieces.size()) {
        if (at == pieces[piece].size()) {
            ++piece;
            at = 0;
            continue;
        }
        header[got++] = static_cast<unsigned char>(pieces[piece][at++]);
    }
    if (got < 2)
        return std::nullopt;
    const unsigned cmf = header[0], flg = header[1];
    if (!zlibHeaderTaken(cmf, flg))
        return std::nullopt;
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    std::vector<std::uint8_t> out(std::size_t(1) << 16);
    for (; piece < pieces.size(); ++piece, at = 0) {
        const std::string_view in = pieces[piece].substr(at);
        state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
        state->avail_in = static_cast<std::uint32_t>(in.size());
        // Until this piece is read and what it holds written out.
        do {
            state->next_out = out.data();
            state->avail_out = static_cast<std::uint32_t>(out.size());
            if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->total_out > limit)
                return std::nullopt;
        } while (state->block_state != ISAL_BLOCK_FINISH &&
                 (state->avail_in > 0 || state->avail_out == 0));
        if (state->block_state != ISAL_BLOCK_FINISH)
            continue;
        // What follows the deflate data: the bytes not yet read and those read ahead into
        // the bit buffer. Only the check value's four may.
        std::uint64_t left =
            state->avail_in + static_cast<std::uint64_t>(state->read_in_length) / 8 +
            static_cast<std::uint64_t>(std::max<std::int16_t>(state->tmp_in_size, 0));
        for (std::size_t later = piece + 1; later < pieces.size(); ++later)
            left += pieces[later].size();
        if (left != 4)
            return std::nullopt;
        return state->total_out;
    }
    return std::nullopt; // cut short
}

} // namespace

std::optional<std::uint64_t> inflatedSize(const std::vector<std::string_view>& pieces,
                                          std::uint64_t limit, InflatedBy by)
{
    if (by == InflatedBy::Fastest) {
        std::uint64_t compressed = 0;
        for (const std::string_view piece : pieces)
            compressed += piece.size();
        // Measured on photos, screenshots and mixes of both, truecolour and palette: ISA-L
        // takes literals several to a step and wins up to about 9:1; past that, matches
        // dominate and counting, which never copies them, wins (the desktop picture, 13:1:
        // 1.8 ms counted, 2.5 ms inflated).
        by = limit <= compressed * 9 ? InflatedBy::Inflating : InflatedBy::Counting;
    }
    if (by == InflatedBy::Inflating)
        return inflatedByInflating(pieces, limit);
    Bits bits(pieces);
    unsigned cmf = 0, flg = 0;
    if (!bits.take(8, &cmf) || !bits.take(8, &flg))
        return std::nullopt;
    if (!zlibHeaderTaken(cmf, flg))
        return std::nullopt;
    Counter counter(bits, limit);
    for (unsigned last = 0; !last;) {
        unsigned type = 0;
        if (!bits.take(1, &last) || !bits.take(2, &type))
            return std::nullopt;
        const bool ok = type == 0   ? counter.stored()
                        : type == 1 ? counter.fixed()
                        : type == 2 ? counter.dynamic()
                                    : false;
        if (!ok)
            return std::nullopt;
    }
    bits.toByte();
    unsigned adler = 0;
    if (!bits.take(16, &adler) || !bits.take(16, &adler) || !bits.atEnd())
        return std::nullopt;
    return counter.size();
}

} // namespace service
