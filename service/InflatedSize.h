#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace service {

// How many bytes a zlib stream, given in pieces that follow each other, inflates to: its
// deflate blocks decoded symbol by symbol and only counted, never written out, so that the
// cost is that of reading the compressed bits and no memory is taken for what they stand for.
// Nothing when the stream is malformed (a bad header, code, length, a distance before its
// start, or cut short), when it would inflate to more than `limit` bytes (decoding stops
// there), or when any byte follows its check value. The check value itself is not verified:
// that would take the inflated bytes.
//
// Two ways give the same answer: counting, and inflating into a small buffer that is written
// over again. Counting is faster for data that compress well (a screenshot's), inflating for
// data that hardly do (a photo's); Fastest takes the one for the data's ratio.
enum class InflatedBy { Fastest, Counting, Inflating };
std::optional<std::uint64_t> inflatedSize(const std::vector<std::string_view>& pieces,
                                          std::uint64_t limit, InflatedBy by = InflatedBy::Fastest);

} // namespace service
