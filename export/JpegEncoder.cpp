/*
 * Compresses rows of 24-bit colour with libjpeg and passes the output to a callback, which either
 * writes to a FileSink or appends to a vector. Both public functions go through encode(), which
 * sets up the error handling and the destination and leaves the compression calls to compress().
 * On a fatal error libjpeg calls onError(), which jumps back into compress(); the message waits in
 * ErrorManager until encode() turns it into a QString.
 */
#include "export/JpegEncoder.h"

#include "export/FileSink.h"
#include "export/TrueColourRows.h"
#include "shell/Failure.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <memory>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

struct ErrorManager
{
    // Must stay the first member: libjpeg holds a pointer to this part only, and onError() casts
    // it back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::array<char, JMSG_LENGTH_MAX> message;
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    // The message is formatted before the jump, while cinfo still holds the error's code and
    // parameters. libjpeg does not allow error_exit to return, hence the jump.
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message.data());
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr, int) {} // warnings are not shown

// libjpeg's output goes through a 64 KiB block into the file.
struct Destination
{
    // First member for the same reason as in ErrorManager: destinationOf() casts cinfo->dest back
    // to the whole struct.
    jpeg_destination_mgr pub;
    std::function<void(const void*, std::size_t)> sink;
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
    // libjpeg calls this when the block is full and expects all of it to be written, whatever
    // free_in_buffer says at that moment. The block is then used again from its start.
    d->sink(d->block.data(), d->block.size());
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    Destination* d = destinationOf(cinfo);
    // The rest is usually less than a block: with 1000 bytes left in it, free_in_buffer is 64536,
    // and 65536 - 64536 = 1000 bytes are passed on.
    d->sink(d->block.data(), d->block.size() - d->pub.free_in_buffer);
}

// The part that runs under libjpeg's error jump: no object with a destructor lives here.
bool compress(jpeg_compress_struct& cinfo, ErrorManager& err, Destination& dest, int width,
              int height, const JpegRows& rows)
{
    // Gives 0 when the jump point is set and 1 when onError() jumps here, so a fatal error in the
    // calls below ends as false.
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* line = const_cast<JSAMPLE*>(rows(static_cast<int>(cinfo.next_scanline)));
        if (!line) { // given up
            // Giving up is not a library error, so the result is true; a caller whose rows can be
            // null has to remember that itself, as encodeJpeg() does with gaveUp.
            jpeg_abort_compress(&cinfo);
            return true;
        }
        JSAMPROW rowPointer[1] = {line};
        jpeg_write_scanlines(&cinfo, rowPointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// Runs libjpeg over `rows` into `sink`; false with the library's message when it failed.
bool encode(int width, int height, const JpegRows& rows,
            std::function<void(const void*, std::size_t)> sink, QString& message)
{
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    auto dest = std::make_unique<Destination>();
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    dest->sink = std::move(sink);

    const bool done = compress(cinfo, err, *dest, width, height, rows);
    // Needed after success, giving up and failure alike, as it frees what libjpeg allocated for
    // cinfo.
    jpeg_destroy_compress(&cinfo);
    if (!done)
        message = QString::fromLocal8Bit(err.message.data());
    return done;
}

} // namespace

void writeJpegFile(const QImage& picture, const QString& path)
{
    FileSink sink(path);
    if (sink.failed())
        sink.finish(); // reports why the file could not be opened
    TrueColourRows rows(picture);
    QString message;
    const bool done = encode(
        rows.width(), rows.height(), [&rows](int y) { return rows.row(y); },
        [&sink](const void* data, std::size_t size) { sink.write(data, size); }, message);
    // When the sink has failed, its own reason takes precedence and finish() below throws it.
    if (!done && !sink.failed())
        throw Failure(writeFailureText(path, message));
    sink.finish();
}

std::optional<std::vector<std::uint8_t>> encodeJpeg(int width, int height, const JpegRows& rows,
                                                    QString* failure)
{
    std::vector<std::uint8_t> bytes;
    bool gaveUp = false;
    QString message;
    const bool done = encode(
        width, height,
        [&](int y) {
            const std::uint8_t* line = rows(y);
            gaveUp = !line;
            return line;
        },
        [&bytes](const void* data, std::size_t size) {
            const auto* b = static_cast<const std::uint8_t*>(data);
            bytes.insert(bytes.end(), b, b + size);
        },
        message);
    if (!done && failure)
        *failure = message;
    // After a null row encode() still returns true, but `bytes` holds only part of a JPEG, so
    // gaveUp is tested as well.
    if (!done || gaveUp)
        return std::nullopt;
    return bytes;
}
