#pragma once

#include <algorithm>
#include <string_view>

#include <png.h>

namespace service {

// libpng reading from bytes in memory, its warnings unsaid and its errors a longjmp back to the
// caller's setjmp: what every reader of an uploaded picture needs.
struct PngReader
{
    std::string_view bytes;
    std::size_t pos = 0;
};

inline void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (reader->bytes.size() - reader->pos < length)
        png_error(png, "truncated");
    std::copy_n(reader->bytes.data() + reader->pos, length, out);
    reader->pos += length;
}

inline void pngQuiet(png_structp, png_const_charp) {}

[[noreturn]] inline void pngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

} // namespace service
