#include "platform/ScreenCopy.h"

#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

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

} // namespace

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
