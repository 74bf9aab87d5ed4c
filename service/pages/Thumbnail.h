#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The gallery's tiles are at most this size (twice the tile's size on the page, for screens
// of double density).
constexpr unsigned ThumbnailWidth = 480;
constexpr unsigned ThumbnailHeight = 360;

// A small JPEG of a PNG or JPEG picture, fitted into ThumbnailWidth × ThumbnailHeight (never
// made larger than the picture), transparency laid over white. Read a row at a time: the
// memory it takes is the thumbnail's and one row's, whatever the picture's size; the
// picture's text and other extra chunks are skipped, never inflated. nullopt when the picture
// cannot be decoded or has more than `maxPixels` pixels.
std::optional<std::string> makeThumbnail(std::string_view picture, std::uint64_t maxPixels);

} // namespace service
