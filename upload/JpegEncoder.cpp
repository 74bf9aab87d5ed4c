/*
 * Encodes a picture as JPEG through libjpeg, row by row, into a file. writeJpegFile opens the sink
 * and sets the callbacks, compress feeds the rows, and libjpeg hands full blocks back to the
 * callbacks, which write them to the sink. A libjpeg error jumps back into compress, which returns
 * false, so that the exception is thrown from ordinary C++ code after libjpeg's memory is
 * released.
 */
#include "upload/JpegEncoder.h"

#include "shell/Failure.h"
#include "upload/FileSink.h"
#include "upload/TrueColourRows.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

struct ErrorManager
{
    // Must stay the first member: onError casts libjpeg's pointer to it back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::array<char, JMSG_LENGTH_MAX> message;
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message.data());
    // libjpeg does not expect error_exit to return, so control leaves by the jump.
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr, int) {} // warnings are not shown

// libjpeg's output goes through a 64 KiB block into the file.
struct Destination
{
    jpeg_destination_mgr pub;
    FileSink* sink;
    std::array<JOCTET, 65536> block;
};

Destination* destinationOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<Destination*>(cinfo->dest);
}

void initDestination(j_compress_ptr cinfo)
{
    Destination* d = destinationOf(cinfo);
    d->pub.next_output_byte = d->block.data();
    d->pub.free_in_buffer = d->block.size();
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    Destination* d = destinationOf(cinfo);
    // The block is full here; libjpeg wants all of it written, whatever free_in_buffer says.
    d->sink->write(d->block.data(), d->block.size());
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    Destination* d = destinationOf(cinfo);
    // Only the used part: with 65000 bytes free, 536 are written.
    d->sink->write(d->block.data(), d->block.size() - d->pub.free_in_buffer);
}

// The part that runs under libjpeg's error jump: no object with a destructor lives here.
bool compress(jpeg_compress_struct& cinfo, ErrorManager& err, Destination& dest,
              TrueColourRows& rows)
{
    // Set before jpeg_create_compress, which can itself fail and jump.
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&cinfo);
    // Set only now, since jpeg_create_compress clears the struct except for err.
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(rows.width());
    cinfo.image_height = static_cast<JDIMENSION>(rows.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* line = const_cast<JSAMPLE*>(rows.row(static_cast<int>(cinfo.next_scanline)));
        JSAMPROW rowPointer[1] = {line};
        jpeg_write_scanlines(&cinfo, rowPointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

void writeJpegFile(const QImage& picture, const QString& path)
{
    FileSink sink(path);
    if (sink.failed())
        sink.finish(); // reports why the file could not be opened
    TrueColourRows rows(picture);
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    auto dest = std::make_unique<Destination>();
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    dest->sink = &sink;

    const bool done = compress(cinfo, err, *dest, rows);
    // Runs before the throw, which would otherwise leak libjpeg's memory.
    jpeg_destroy_compress(&cinfo);
    if (!done && !sink.failed())
        throw Failure(writeFailureText(path, QString::fromLocal8Bit(err.message.data())));
    sink.finish();
}
