#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace service {

enum class PictureType { None, Png, Jpeg };

struct PictureFacts
{
    PictureType type = PictureType::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error; // why it is refused, in words a user understands; empty when it is not
};

// Neither side of a picture may be longer: the widest frame buffer a desktop's graphics can
// have, so the widest screen the program can capture.
inline constexpr std::uint32_t MaxPictureSide = 16384;

// What the bytes really are: a PNG or JPEG of at most `maxPixels` pixels and MaxPictureSide
// on a side, whole to its end and with nothing after it. A PNG's chunks all carry their right
// check values, its image data inflates to exactly the lines its header promises (inflated a
// piece at a time, never held whole), and its ancillary chunks are skipped unread. A JPEG's
// segments and scans run from its start marker to its end marker. The sender's file name and
// content type are not looked at.
PictureFacts checkPicture(std::string_view bytes, std::uint64_t maxPixels);

// checkPicture in two steps, for a caller with other work to do meanwhile: beginCheck reads
// the headers and walks every chunk or segment (quick; a refusal is in `facts` already);
// finishCheck counts what a PNG's image data inflates to, which takes most of the time.
// The views point into the bytes, which must outlive both.
struct PendingCheck
{
    PictureFacts facts;
    std::vector<std::string_view> imageData;
    std::uint64_t inflated = 0; // what the image data must inflate to
};
PendingCheck beginCheck(std::string_view bytes, std::uint64_t maxPixels);
PictureFacts finishCheck(const PendingCheck& pending);

const char* mimeType(PictureType type);
const char* extension(PictureType type); // ".png", ".jpg"

} // namespace service
