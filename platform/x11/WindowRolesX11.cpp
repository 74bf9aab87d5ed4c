#include "platform/WindowRoles.h"

#include "platform/x11/Backends.h"
#include "platform/x11/X11Connection.h"

#include <QList>

#include <cstring>

namespace platform {

void keepOffTaskbar(WId window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    const auto id = static_cast<xcb_window_t>(window);
    const xcb_atom_t state = x11::atom("_NET_WM_STATE");
    const QByteArray raw = x11::property(id, state, XCB_ATOM_ATOM);
    QList<xcb_atom_t> atoms(raw.size() / static_cast<qsizetype>(sizeof(xcb_atom_t)));
    if (!atoms.isEmpty())
        std::memcpy(atoms.data(), raw.constData(), atoms.size() * sizeof(xcb_atom_t));
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t a = x11::atom(name);
        if (!atoms.contains(a))
            atoms.append(a);
    }
    // On a window that is not mapped yet the property itself is the request (EWMH); Qt keeps
    // the states it finds there when it maps the window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.constData());
    xcb_flush(c);
}

void x11::markAsDialog(WId window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    const xcb_atom_t types[] = {x11::atom("_NET_WM_WINDOW_TYPE_DIALOG"),
                                x11::atom("_NET_WM_WINDOW_TYPE_NORMAL")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window),
                        x11::atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 2, types);
    xcb_flush(c);
}

void takeKeyboardFocus(WId window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = x11::atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2; // source: a pager, on the user's behalf (EWMH)
    message.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, false, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

void keepInPlace(WId window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status. Only the close
    // function is offered, and no decorations; window managers take away what is not listed.
    constexpr uint32_t FunctionsFlag = 1;
    constexpr uint32_t DecorationsFlag = 2;
    constexpr uint32_t CloseFunction = 32;
    const uint32_t hints[5] = {FunctionsFlag | DecorationsFlag, CloseFunction, 0, 0, 0};
    const xcb_atom_t motif = x11::atom("_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), motif, motif,
                        32, 5, hints);
    xcb_flush(c);
}

bool framedByWindowManager(WId window)
{
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return false;
    x11::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(window)), nullptr));
    return tree && tree->parent != x11::rootWindow();
}

void sendPendingRequests()
{
    if (xcb_connection_t* c = x11::connection())
        xcb_flush(c);
}

} // namespace platform
