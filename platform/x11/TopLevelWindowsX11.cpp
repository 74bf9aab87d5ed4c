#include "platform/TopLevelWindows.h"

#include "platform/x11/X11Connection.h"

#include <vector>

namespace platform {
namespace {

using namespace platform::x11;

constexpr int maxTitleLength = 127;

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t window)
{
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* list = xcb_query_tree_children(tree.get());
    return {list, list + xcb_query_tree_children_length(tree.get())};
}

bool hasProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t prop)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, false, window, prop, XCB_ATOM_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

// A window manager puts the application's window inside a frame of its own; the application's
// window is the one below that carries WM_STATE.
xcb_window_t clientWindow(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmState, int depth)
{
    if (hasProperty(c, window, wmState))
        return window;
    if (depth == 0)
        return XCB_WINDOW_NONE;
    for (xcb_window_t child : children(c, window)) {
        if (xcb_window_t found = clientWindow(c, child, wmState, depth - 1))
            return found;
    }
    return XCB_WINDOW_NONE;
}

QString title(xcb_window_t window, xcb_atom_t netWmName, xcb_atom_t utf8)
{
    QString text = QString::fromUtf8(property(window, netWmName, utf8));
    if (text.isEmpty())
        text = QString::fromLatin1(property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    return text.left(maxTitleLength);
}

} // namespace

QList<TopLevelWindow> topLevelWindowsFromTop()
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    const xcb_atom_t wmState = atom("WM_STATE");
    const xcb_atom_t netWmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");

    const std::vector<xcb_window_t> stack = children(c, rootWindow()); // bottom to top
    QList<TopLevelWindow> result;
    result.reserve(static_cast<qsizetype>(stack.size()));
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        xcb_window_t window = clientWindow(c, *it, wmState, 3);
        if (window == XCB_WINDOW_NONE)
            window = *it; // never managed: an unmapped window stands for itself
        TopLevelWindow entry;
        entry.id = window;
        entry.owned = hasProperty(c, window, XCB_ATOM_WM_TRANSIENT_FOR);
        entry.title = title(window, netWmName, utf8);
        result.append(entry);
    }
    return result;
}

} // namespace platform
