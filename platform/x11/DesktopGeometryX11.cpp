#include "platform/DesktopGeometry.h"

#include "platform/x11/X11Connection.h"

#include <cstring>

namespace platform {

std::optional<QRect> taskbarRect()
{
    xcb_connection_t* c = x11::connection();
    if (!c)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);

    // Four cardinals per desktop; the first desktop's area stands for all of them.
    const QByteArray raw =
        x11::property(screen->root, x11::atom("_NET_WORKAREA", true), XCB_ATOM_CARDINAL);
    if (raw.size() < static_cast<qsizetype>(4 * sizeof(quint32)))
        return std::nullopt;
    quint32 area[4];
    std::memcpy(area, raw.constData(), sizeof(area));
    const QRect work = QRect(static_cast<int>(area[0]), static_cast<int>(area[1]),
                             static_cast<int>(area[2]), static_cast<int>(area[3])) &
                       whole;
    if (work.isEmpty() || work == whole)
        return std::nullopt;

    // The band the work area leaves free; with panels on several edges the bottom one wins, as
    // that is where a tray most often sits, then top, left, right.
    if (work.bottom() < whole.bottom())
        return QRect(0, work.bottom() + 1, whole.width(), whole.bottom() - work.bottom());
    if (work.top() > 0)
        return QRect(0, 0, whole.width(), work.top());
    if (work.left() > 0)
        return QRect(0, 0, work.left(), whole.height());
    return QRect(work.right() + 1, 0, whole.right() - work.right(), whole.height());
}

} // namespace platform
