#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace service {

enum class PictureType { None, Png, Jpeg };

struct PictureFacts
{
    PictureType type = PictureType::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error; // why it is refused, in words a user understands; empty when it is not
};

// What the bytes really are: a PNG or JPEG whose headers libpng or libjpeg reads, of at most
// `maxPixels` pixels, whole to its end (a PNG's chunks with their check values, a JPEG's end
// marker). The sender's file name and content type are not looked at.
PictureFacts checkPicture(std::string_view bytes, std::uint64_t maxPixels);

const char* mimeType(PictureType type);
const char* extension(PictureType type); // ".png", ".jpg"

} // namespace service
