#include "platform/ScreenCopy.h"

#include "platform/MappedPicture.h"
#include "platform/x11/Backends.h"
#include "platform/x11/X11Connection.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include <xcb/shm.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {

namespace {

// True when the root window's pixels arrive as 32-bit words in the order of Format_RGB32.
bool rootMatchesRgb32(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == 24)
            return f.data->bits_per_pixel == 32;
    }
    return false;
}

void freeReply(void* reply)
{
    std::free(reply);
}

// One GetImage of the rectangle; the reply's buffer becomes the picture's pixels without a copy.
bool copyWithXcb(xcb_connection_t* c, const QRect& area, QImage& picture)
{
    const auto cookie = xcb_get_image(
        c, XCB_IMAGE_FORMAT_Z_PIXMAP, x11::rootWindow(), static_cast<int16_t>(area.x()),
        static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
        static_cast<uint16_t>(area.height()), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
    if (!reply)
        return false;
    const qsizetype bytes = xcb_get_image_data_length(reply);
    const qsizetype stride = qsizetype(area.width()) * 4;
    if (bytes < stride * area.height()) {
        std::free(reply);
        return false;
    }
    uchar* data = xcb_get_image_data(reply);
    // The server leaves the padding byte undefined; RGB32 wants it opaque.
    auto* pixel = reinterpret_cast<quint32*>(data);
    const qsizetype count = qsizetype(area.width()) * area.height();
    for (qsizetype i = 0; i < count; ++i)
        pixel[i] |= 0xff000000u;
    picture =
        QImage(data, area.width(), area.height(), stride, QImage::Format_RGB32, freeReply, reply);
    return true;
}

// Replies of this size come from the heap's reused memory, not from fresh pages of their own.
constexpr qsizetype StripBytes = 120 * 1024;

// The screen in strips of rows, all asked for at once, each copied into `target` as it comes.
bool copyInStrips(xcb_connection_t* c, const QRect& area, QImage& target)
{
    const int width = area.width();
    const qsizetype stride = qsizetype(width) * 4;
    const int rows = std::max<int>(1, static_cast<int>(StripBytes / stride));
    std::vector<xcb_get_image_cookie_t> cookies;
    for (int y = 0; y < area.height(); y += rows) {
        const int h = std::min(rows, area.height() - y);
        cookies.push_back(
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x11::rootWindow(),
                          static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y() + y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(h), ~0u));
    }
    bool ok = true;
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (!ok) {
            xcb_discard_reply(c, cookies[i].sequence);
            continue;
        }
        const int y = static_cast<int>(i) * rows;
        const int h = std::min(rows, area.height() - y);
        x11::Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookies[i], nullptr));
        if (!reply || xcb_get_image_data_length(reply.get()) < stride * h) {
            ok = false;
            continue;
        }
        const auto* from = reinterpret_cast<const quint32*>(xcb_get_image_data(reply.get()));
        for (int row = 0; row < h; ++row) {
            auto* to = reinterpret_cast<quint32*>(target.scanLine(y + row));
            // The server leaves the padding byte undefined; RGB32 wants it opaque.
            for (int x = 0; x < width; ++x)
                to[x] = from[x] | 0xff000000u;
            from += width;
        }
    }
    return ok;
}

constexpr size_t PageBytes = 4096;
constexpr size_t HugePageBytes = size_t(2) << 20;

// Private memory for a picture with every page present. The pixels start on a huge-page
// boundary and ask for huge pages: one fault fills 2 MB instead of 4 KB (a 4K screen in
// about a tenth of the time, where the kernel allows it).
QImage populatedPicture(QSize size)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(stride) * size_t(size.height());
    const size_t length = bytes + HugePageBytes + PageBytes;
    void* base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return {};
    const auto start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t aligned = (start + PageBytes + HugePageBytes - 1) & ~(HugePageBytes - 1);
    auto* pixels = reinterpret_cast<uchar*>(aligned);
    ::madvise(pixels, bytes, MADV_HUGEPAGE);
    void* head = pixels - PageBytes;
    writeMappingHead(head, base, length);
    for (size_t at = 0; at < bytes; at += PageBytes)
        pixels[at] = 0;
    return QImage(pixels, size.width(), size.height(), stride, QImage::Format_RGB32, unmapPicture,
                  head);
}

bool shmWithFds(xcb_connection_t* c)
{
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present)
        return false;
    x11::Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    return version && (version->major_version > 1 ||
                       (version->major_version == 1 && version->minor_version >= 2));
}

} // namespace

// Named, so that it meets no namesake where files are compiled together.
namespace x11 {

// Two slots of shared memory the server copies strips of rows into, each strip moved on into
// the picture while the server fills the other slot. Small, so readying it costs little, and
// given back after every copy.
class StripSegment
{
public:
    StripSegment(xcb_connection_t* c, const QRect& area) : c_(c), area_(area)
    {
        const qsizetype stride = qsizetype(area.width()) * 4;
        rows_ = std::clamp<int>(static_cast<int>(HugePageBytes / size_t(stride)), 1, area.height());
        slotBytes_ = size_t(stride) * size_t(rows_);
        const int fd = ::memfd_create("vantelo-screen-copy", MFD_CLOEXEC);
        if (fd < 0)
            return;
        const size_t length = 2 * slotBytes_;
        void* memory = MAP_FAILED;
        if (::ftruncate(fd, off_t(length)) == 0)
            memory =
                ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (memory == MAP_FAILED) {
            ::close(fd);
            return;
        }
        memory_ = static_cast<uchar*>(memory);
        segment_ = xcb_generate_id(c);
        // The server is handed the descriptor and closes it; the mapping stays ours.
        const xcb_void_cookie_t attach = xcb_shm_attach_fd_checked(c, segment_, fd, 0);
        std::unique_ptr<xcb_generic_error_t, x11::FreeDeleter> error(xcb_request_check(c, attach));
        if (error) {
            segment_ = 0;
            return;
        }
        // A first round has the server touch its side of every page of both slots.
        for (int slot = 0; slot < 2; ++slot)
            x11::Reply<xcb_shm_get_image_reply_t>(
                xcb_shm_get_image_reply(c, request(0, slot), nullptr));
    }

    ~StripSegment()
    {
        if (segment_)
            xcb_shm_detach(c_, segment_);
        if (memory_)
            ::munmap(memory_, 2 * slotBytes_);
    }

    StripSegment(const StripSegment&) = delete;
    StripSegment& operator=(const StripSegment&) = delete;

    bool ready() const { return segment_ != 0; }

    // The whole area into `picture`, made opaque on the way.
    bool copyInto(QImage& picture)
    {
        const int strips = (area_.height() + rows_ - 1) / rows_;
        std::vector<xcb_shm_get_image_cookie_t> cookies(static_cast<size_t>(strips));
        for (int i = 0; i < std::min(strips, 2); ++i)
            cookies[size_t(i)] = request(i, i % 2);
        bool ok = true;
        for (int i = 0; i < strips; ++i) {
            x11::Reply<xcb_shm_get_image_reply_t> reply(
                xcb_shm_get_image_reply(c_, cookies[size_t(i)], nullptr));
            if (!reply) {
                ok = false;
            } else if (ok) {
                const int y = i * rows_;
                const int h = std::min(rows_, area_.height() - y);
                const auto* from = reinterpret_cast<const quint32*>(memory_ + (i % 2) * slotBytes_);
                for (int row = 0; row < h; ++row) {
                    auto* to = reinterpret_cast<quint32*>(picture.scanLine(y + row));
                    // The server leaves the padding byte undefined; RGB32 wants it opaque.
                    for (int x = 0; x < area_.width(); ++x)
                        to[x] = from[x] | 0xff000000u;
                    from += area_.width();
                }
            }
            // The slot just read takes the strip after next.
            if (i + 2 < strips)
                cookies[size_t(i + 2)] = request(i + 2, i % 2);
        }
        return ok;
    }

private:
    xcb_shm_get_image_cookie_t request(int strip, int slot)
    {
        const int y = strip * rows_;
        const int h = std::min(rows_, area_.height() - y);
        return xcb_shm_get_image(c_, x11::rootWindow(), static_cast<int16_t>(area_.x()),
                                 static_cast<int16_t>(area_.y() + y),
                                 static_cast<uint16_t>(area_.width()), static_cast<uint16_t>(h),
                                 ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                                 static_cast<uint32_t>(size_t(slot) * slotBytes_));
    }

    xcb_connection_t* c_;
    QRect area_;
    int rows_ = 1;
    size_t slotBytes_ = 0;
    uchar* memory_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
};

} // namespace x11

namespace {

// The X server's copy readied ahead: a worker thread sets up the picture's memory (and the
// shared segment the strips come through) while the capture waits.
class ReadiedX11Copy final : public ReadiedScreenCopy
{
public:
    ReadiedX11Copy(xcb_connection_t* c, const QScreen* screen, const QRect& area)
        : c_(c), screen_(screen), area_(area)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ReadiedX11Copy() override
    {
        if (thread_.joinable())
            thread_.join();
    }

    bool copy(QImage& picture, QString* /*reason*/) override
    {
        thread_.join();
        bool copied = false;
        // The screen still there, where it was and as large.
        if (screen_ && area_ == screenPixels(screen_) && !picture_.isNull()) {
            if (segment_)
                copied = segment_->copyInto(picture_);
            if (!copied)
                copied = copyInStrips(c_, area_, picture_);
        }
        if (copied)
            picture = std::move(picture_);
        return copied;
    }

private:
    void run()
    {
        picture_ = populatedPicture(area_.size());
        if (!picture_.isNull() && shmWithFds(c_)) {
            segment_ = std::make_unique<x11::StripSegment>(c_, area_);
            if (!segment_->ready())
                segment_.reset();
        }
    }

    xcb_connection_t* c_;
    QPointer<const QScreen> screen_;
    QRect area_;
    QImage picture_;
    std::unique_ptr<x11::StripSegment> segment_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<ReadiedScreenCopy> x11::readyCopy(const QScreen* screen)
{
    const QRect area = screenPixels(screen);
    xcb_connection_t* c = x11::connection();
    if (area.isEmpty() || !c || !rootMatchesRgb32(c))
        return nullptr;
    return std::make_unique<ReadiedX11Copy>(c, screen, area);
}

void waitForDisplay()
{
    if (xcb_connection_t* c = x11::connection())
        x11::Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool x11::copyScreen(const QScreen* screen, QImage& picture, QString* /*reason*/,
                     const ScreenCopyAbandon* /*abandon*/)
{
    const QRect area = screenPixels(screen);
    if (area.isEmpty())
        return false;
    xcb_connection_t* c = x11::connection();
    if (c && rootMatchesRgb32(c))
        return copyWithXcb(c, area, picture);

    // Without an X connection of that kind, Qt's own grab of the screen.
    QImage grabbed =
        const_cast<QScreen*>(screen)->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (grabbed.isNull())
        return false;
    grabbed.setDevicePixelRatio(1.0);
    picture = grabbed;
    return true;
}

} // namespace platform
