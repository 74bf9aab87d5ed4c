#include "platform/TrayHost.h"

#include "platform/x11/X11Connection.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

QRect windowScreenRect(WId window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return {};
    const auto id = static_cast<xcb_window_t>(window);
    const xcb_get_geometry_cookie_t size = xcb_get_geometry(c, id);
    const xcb_translate_coordinates_cookie_t place =
        xcb_translate_coordinates(c, id, x11::rootWindow(), 0, 0);
    // Both requests are already on their way, so the two answers cost one round trip.
    const x11::Reply<xcb_get_geometry_reply_t> sizeReply(xcb_get_geometry_reply(c, size, nullptr));
    const x11::Reply<xcb_translate_coordinates_reply_t> placeReply(
        xcb_translate_coordinates_reply(c, place, nullptr));
    if (!sizeReply || !placeReply)
        return {};
    // The position comes from translating the window's own origin to the root; the geometry
    // reply's x and y would be relative to a parent such as a frame.
    return QRect(placeReply->dst_x, placeReply->dst_y, sizeReply->width, sizeReply->height);
}

void mapNextAsNormal(WId window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    // WM_HINTS: flags, input, initial_state, then icon and group fields (ICCCM 4.1.2.4). Qt
    // leaves initial_state at Iconic after a minimize, and the window manager reads it at the
    // next map, before Qt gets round to changing it.
    constexpr quint32 StateHint = 1u << 1;
    constexpr quint32 NormalState = 1;
    std::array<quint32, 9> hints{};
    const auto id = static_cast<xcb_window_t>(window);
    const QByteArray raw = x11::property(id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
    // A missing or short property leaves the remaining fields zero, and a longer one is cut at 36
    // bytes.
    std::memcpy(hints.data(), raw.constData(),
                std::min<size_t>(static_cast<size_t>(raw.size()), sizeof(hints)));
    // The flag is added to those already set, because the replace below rewrites the whole
    // property.
    hints[0] |= StateHint;
    hints[2] = NormalState;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        static_cast<uint32_t>(hints.size()), hints.data());
    xcb_flush(c);
}

// X has neither: the panel's place comes from the work area, the animation is the program's.
std::optional<QRect> notificationAreaRect()
{
    return std::nullopt;
}

bool drawSystemCaptionAnimation(WId, const QRect&, const QRect&)
{
    return false;
}

} // namespace platform
