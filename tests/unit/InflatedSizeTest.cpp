// The image service's count of what a zlib stream inflates to, against zlib itself: every
// kind of block zlib writes, split anywhere; and streams zlib refuses. Both of its ways, the
// count and ISA-L's inflate, give the same answers.
#include "service/InflatedSize.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace inflated_size_test {

using service::InflatedBy;

class InflatedSize : public ::testing::TestWithParam<InflatedBy>
{
protected:
    std::optional<std::uint64_t> inflated(const std::vector<std::string_view>& pieces,
                                          std::uint64_t limit) const
    {
        return service::inflatedSize(pieces, limit, GetParam());
    }
};
INSTANTIATE_TEST_SUITE_P(Both, InflatedSize,
                         ::testing::Values(InflatedBy::Counting, InflatedBy::Inflating),
                         [](const auto& info) {
                             return info.param == InflatedBy::Counting ? "Counting" : "Inflating";
                         });

std::string deflated(const std::string& raw, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, raw.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Lines of a screenshot: runs, repeats and noise.
std::string screenLike(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string raw;
    while (raw.size() < size) {
        const unsigned kind = random() % 3;
        const std::size_t n = 1 + random() % 3000;
        if (kind == 0)
            raw.append(n, static_cast<char>(random()));
        else if (kind == 1 && raw.size() > 100)
            raw += raw.substr(raw.size() - 1 - random() % 99, std::min<std::size_t>(n, 99));
        else
            for (std::size_t i = 0; i < n; ++i)
                raw += static_cast<char>(random());
    }
    raw.resize(size);
    return raw;
}

std::vector<std::string_view> split(const std::string& s, std::mt19937& random)
{
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = std::min<std::size_t>(s.size() - at, random() % 70000);
        pieces.push_back(std::string_view(s).substr(at, n));
        at += n;
    }
    return pieces;
}

TEST_P(InflatedSize, CountsWhatZlibInflatesForEveryKindOfBlockSplitAnywhere)
{
    std::mt19937 random(5);
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(300),
                                   std::size_t(70000), std::size_t(1) << 20})
        for (const int level : {0, 1, 6, 9})
            for (const int strategy :
                 {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
                const std::string raw = screenLike(size, static_cast<unsigned>(size + level));
                const std::string z = deflated(raw, level, strategy);
                for (int round = 0; round < 3; ++round) {
                    const auto counted = inflated(split(z, random), size + 10);
                    ASSERT_TRUE(counted.has_value())
                        << size << " level " << level << " strategy " << strategy;
                    EXPECT_EQ(*counted, size);
                }
                // A byte a piece: the header and the check value split too.
                if (z.size() < 5000) {
                    std::vector<std::string_view> bytes;
                    for (std::size_t at = 0; at < z.size(); ++at)
                        bytes.push_back(std::string_view(z).substr(at, 1));
                    EXPECT_EQ(inflated(bytes, size + 10), size) << size << " level " << level;
                }
                // One byte less than it holds: refused, not counted to the end.
                if (size > 0) {
                    EXPECT_FALSE(inflated({z}, size - 1).has_value());
                }
            }
}

TEST_P(InflatedSize, RefusesWhatZlibRefusesOrWhatFollowsTheStream)
{
    const std::string good = deflated(screenLike(5000, 1), 9, Z_DEFAULT_STRATEGY);
    struct Case
    {
        const char* what;
        std::string stream;
    };
    std::string badHeader = good;
    badHeader[1] = static_cast<char>(badHeader[1] ^ 1);
    for (const Case& c : {
             Case{"nothing", ""},
             Case{"a header alone", good.substr(0, 2)},
             Case{"cut short", good.substr(0, good.size() / 2)},
             Case{"without its check value", good.substr(0, good.size() - 4)},
             Case{"a byte after it", good + "x"},
             Case{"a damaged header", badHeader},
             Case{"a preset dictionary", std::string("\x78\xbb", 2) + good.substr(2)},
             // A fixed block whose first symbol is a match: a distance before the start.
             Case{"a distance before the start", std::string("\x78\x01\x03\x02", 4)},
             // A stored block whose length and its complement disagree.
             Case{"a stored block's bad length", std::string("\x78\x01\x01\x05\x00\x00\x00", 7)},
             // Block type 3 does not exist.
             Case{"a reserved block type", std::string("\x78\x01\x07", 3)},
         }) {
        EXPECT_FALSE(inflated({c.stream}, 1 << 20).has_value()) << c.what;
        // zlib agrees, but for the byte after the stream, which it leaves unread.
        if (c.stream == good + "x")
            continue;
        std::string out(1 << 20, '\0');
        uLongf size = out.size();
        EXPECT_NE(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(c.stream.data()), c.stream.size()),
                  Z_OK)
            << c.what;
    }
}

TEST_P(InflatedSize, DamagedStreamsAreReadSafely)
{
    // Bytes flipped anywhere: an answer every time, and a size only within the limit.
    const std::string raw = screenLike(200000, 3);
    const std::string good = deflated(raw, 9, Z_DEFAULT_STRATEGY);
    std::mt19937 random(9);
    int whole = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string bad = good;
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            bad[random() % bad.size()] ^= static_cast<char>(1 + random() % 255);
        const auto counted = inflated({bad}, raw.size());
        if (counted) {
            EXPECT_LE(*counted, raw.size());
        }
        // Where zlib's raw inflate reads the damaged deflate data to its end, with the check
        // value's four bytes left (which neither verifies here), the count is what it made.
        if (bad.compare(0, 2, good, 0, 2) != 0)
            continue;
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        std::string out(raw.size() + 1, '\0');
        z.next_in = reinterpret_cast<Bytef*>(bad.data() + 2);
        z.avail_in = static_cast<uInt>(bad.size() - 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int end = inflate(&z, Z_FINISH);
        const auto made = z.total_out;
        const auto left = z.avail_in;
        inflateEnd(&z);
        if (end == Z_STREAM_END && left == 4) {
            ++whole;
            EXPECT_EQ(inflated({bad}, raw.size() + 1), made) << round;
        } else {
            EXPECT_FALSE(inflated({bad}, raw.size() + 1).has_value()) << round;
        }
    }
    // Flips in literals leave streams that still inflate: the comparison above met some.
    EXPECT_GT(whole, 0);
}

} // namespace inflated_size_test
