/*
 * Reaches the X server through the connection Qt already holds. The other functions ask for it
 * afresh on each call and return a none or empty value when it is null. Atom and property lookups
 * wait for their reply and cache nothing, so each costs a round trip.
 */
#include "platform/x11/X11Connection.h"

#include <QGuiApplication>

#include <cstring>

namespace platform::x11 {

xcb_connection_t* connection()
{
    auto* app = qGuiApp;
    if (!app)
        return nullptr;
    // Null when Qt runs on another platform plugin, such as Wayland.
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

xcb_window_t rootWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return xcb_window_t{XCB_WINDOW_NONE};
    // Qt opens the default screen; the primary screen is the first of the setup.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(const char* name, bool onlyIfExists)
{
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_ATOM_NONE;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

QByteArray property(xcb_window_t window, xcb_atom_t prop, xcb_atom_t type)
{
    xcb_connection_t* c = connection();
    if (!c || prop == XCB_ATOM_NONE)
        return {};
    // The limit counts 4-byte units, so at most 16384 bytes are read.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, false, window, prop, type, 0, 4096), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    // This length is in bytes: nine 32-bit items give 36.
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

} // namespace platform::x11
