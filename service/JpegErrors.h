#pragma once

#include <csetjmp>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

namespace service {

// libjpeg's errors as a longjmp back to the caller's setjmp, its messages unsaid: what every
// reader of an uploaded JPEG needs.
struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] inline void jpegFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

inline void jpegQuiet(j_common_ptr) {}

} // namespace service
