#include "platform/ScreenCopy.h"

#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <xcb/shm.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// Page-aligned memory for a picture, its length kept in a page in front of the pixels.
constexpr qsizetype HeaderBytes = 4096;

void unmapPicture(void* header)
{
    size_t length = 0;
    std::memcpy(&length, header, sizeof length);
    ::munmap(header, length);
}

// Shared memory (a memfd) when `fd` is given, private memory otherwise; every page present.
QImage mappedPicture(QSize size, int fd)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    const size_t length = size_t(HeaderBytes + stride * size.height());
    void* header =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
               (fd >= 0 ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS) | MAP_POPULATE, fd, 0);
    if (header == MAP_FAILED)
        return {};
    std::memcpy(header, &length, sizeof length);
    auto* pixels = static_cast<uchar*>(header) + HeaderBytes;
    // Written as well: the kernel may have left pages for the first touch.
    for (size_t at = 0; at < length - HeaderBytes; at += 4096)
        pixels[at] = 0;
    return QImage(pixels, size.width(), size.height(), stride, QImage::Format_RGB32, unmapPicture,
                  header);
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

// One shared-memory GetImage of `area` into the segment, at the picture's pixels.
bool shmGetImage(xcb_connection_t* c, xcb_shm_seg_t segment, const QRect& area)
{
    const auto cookie = xcb_shm_get_image(
        c, x11::rootWindow(), static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
        static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()), ~0u,
        XCB_IMAGE_FORMAT_Z_PIXMAP, segment, static_cast<uint32_t>(HeaderBytes));
    x11::Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, nullptr));
    return reply != nullptr;
}

void makeOpaque(QImage& picture)
{
    // The server leaves the padding byte undefined; RGB32 wants it opaque.
    for (int y = 0; y < picture.height(); ++y) {
        auto* pixel = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            pixel[x] |= 0xff000000u;
    }
}

} // namespace

struct ScreenCopyBuffer::Worker
{
    QRect area;
    QImage picture;
    xcb_shm_seg_t segment = 0;
    std::thread thread;

    // Waits for the worker and gives the server's side of the memory back.
    void finish()
    {
        thread.join();
        if (segment)
            xcb_shm_detach(x11::connection(), segment);
        segment = 0;
    }

    void run(xcb_connection_t* c)
    {
        if (c && shmWithFds(c)) {
            const int fd = ::memfd_create("vantelo-screen-copy", MFD_CLOEXEC);
            const qsizetype length = HeaderBytes + qsizetype(area.width()) * 4 * area.height();
            if (fd >= 0 && ::ftruncate(fd, length) == 0)
                picture = mappedPicture(area.size(), fd);
            if (!picture.isNull()) {
                // The server takes its own copy of the descriptor.
                segment = xcb_generate_id(c);
                const int serverFd = ::dup(fd);
                const xcb_void_cookie_t attach = xcb_shm_attach_fd_checked(c, segment, serverFd, 0);
                std::unique_ptr<xcb_generic_error_t, x11::FreeDeleter> error(
                    xcb_request_check(c, attach));
                // A first copy has the server touch its side of every page.
                if (error || !shmGetImage(c, segment, area)) {
                    if (!error)
                        xcb_shm_detach(c, segment);
                    segment = 0;
                }
            }
            if (fd >= 0)
                ::close(fd);
        }
        if (picture.isNull())
            picture = mappedPicture(area.size(), -1);
    }
};

ScreenCopyBuffer::ScreenCopyBuffer() = default;

ScreenCopyBuffer::~ScreenCopyBuffer()
{
    if (worker_)
        worker_->finish();
}

void ScreenCopyBuffer::prepare()
{
    if (worker_) {
        worker_->finish();
        worker_.reset();
    }
    const QRect area = primaryScreenPixels();
    xcb_connection_t* c = x11::connection();
    if (area.isEmpty() || !c || !rootMatchesRgb32(c))
        return;
    worker_ = std::make_unique<Worker>();
    worker_->area = area;
    Worker* worker = worker_.get();
    worker->thread = std::thread([worker, c] { worker->run(c); });
}

bool ScreenCopyBuffer::copy(QImage& picture)
{
    if (!worker_)
        return copyPrimaryScreen(picture);
    worker_->thread.join();
    const std::unique_ptr<Worker> worker = std::move(worker_);
    xcb_connection_t* c = x11::connection();
    QImage prepared = std::move(worker->picture);
    bool copied = false;
    if (worker->area == primaryScreenPixels() && !prepared.isNull()) {
        if (worker->segment) {
            copied = shmGetImage(c, worker->segment, worker->area);
            if (copied)
                makeOpaque(prepared);
        }
        if (!copied)
            copied = copyInStrips(c, worker->area, prepared);
    }
    if (worker->segment)
        xcb_shm_detach(c, worker->segment);
    if (!copied)
        return copyPrimaryScreen(picture);
    picture = std::move(prepared);
    return true;
}

QRect primaryScreenPixels()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // Qt keeps a screen's position in device pixels and scales only its size.
    const QRect logical = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    return {logical.topLeft(),
            QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio))};
}

bool copyPrimaryScreen(QImage& picture)
{
    const QRect area = primaryScreenPixels();
    if (area.isEmpty())
        return false;
    xcb_connection_t* c = x11::connection();
    if (c && rootMatchesRgb32(c))
        return copyWithXcb(c, area, picture);

    // Without an X connection of that kind, Qt's own grab of the screen.
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage grabbed = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (grabbed.isNull())
        return false;
    grabbed.setDevicePixelRatio(1.0);
    picture = grabbed;
    return true;
}

} // namespace platform
