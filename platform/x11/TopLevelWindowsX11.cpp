#include "platform/TopLevelWindows.h"

#include "platform/x11/X11Connection.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

using namespace platform::x11;

constexpr int maxTitleLength = 127;
// A window manager puts the application's window inside a frame of its own; the application's
// window is the one at most this many levels below that carries WM_STATE.
constexpr int maxFrameDepth = 3;

// What one window below a top-level window has: its children and whether it carries WM_STATE.
struct Node
{
    bool hasWmState = false;
    std::vector<xcb_window_t> children;
};

std::vector<xcb_window_t> childrenOf(const xcb_query_tree_reply_t* tree)
{
    if (!tree)
        return {};
    const xcb_window_t* list = xcb_query_tree_children(tree);
    return {list, list + xcb_query_tree_children_length(tree)};
}

// The tree below the top-level windows to the depth a frame can have, read one level at a
// time: every request of a level is sent before the first reply is awaited, so the walk costs
// a few round trips however many windows the desktop has.
std::unordered_map<xcb_window_t, Node>
readFrames(xcb_connection_t* c, const std::vector<xcb_window_t>& topLevels, xcb_atom_t wmState)
{
    std::unordered_map<xcb_window_t, Node> nodes;
    std::vector<xcb_window_t> level = topLevels;
    for (int depth = 0; depth <= maxFrameDepth && !level.empty(); ++depth) {
        const bool descend = depth < maxFrameDepth;
        std::vector<xcb_get_property_cookie_t> stateCookies;
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        stateCookies.reserve(level.size());
        treeCookies.reserve(descend ? level.size() : 0);
        for (xcb_window_t window : level) {
            stateCookies.push_back(xcb_get_property(c, false, window, wmState, XCB_ATOM_ANY, 0, 0));
            if (descend)
                treeCookies.push_back(xcb_query_tree(c, window));
        }
        std::vector<xcb_window_t> next;
        for (size_t i = 0; i < level.size(); ++i) {
            Node& node = nodes[level[i]];
            Reply<xcb_get_property_reply_t> state(
                xcb_get_property_reply(c, stateCookies[i], nullptr));
            node.hasWmState = state && state->type != XCB_ATOM_NONE;
            if (!descend)
                continue;
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookies[i], nullptr));
            // Below a window that carries WM_STATE nothing more is looked for.
            if (!node.hasWmState) {
                node.children = childrenOf(tree.get());
                next.insert(next.end(), node.children.begin(), node.children.end());
            }
        }
        level = std::move(next);
    }
    return nodes;
}

// The first window carrying WM_STATE, depth first in stacking order, as a frame's client.
xcb_window_t clientWindow(const std::unordered_map<xcb_window_t, Node>& nodes, xcb_window_t window,
                          int depth)
{
    const auto it = nodes.find(window);
    if (it == nodes.end())
        return XCB_WINDOW_NONE;
    if (it->second.hasWmState)
        return window;
    if (depth == 0)
        return XCB_WINDOW_NONE;
    for (xcb_window_t child : it->second.children) {
        if (xcb_window_t found = clientWindow(nodes, child, depth - 1))
            return found;
    }
    return XCB_WINDOW_NONE;
}

QByteArray propertyValue(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

} // namespace

QList<TopLevelWindow> topLevelWindowsFromTop()
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    // The atoms and the root's children in one round trip.
    const auto internCookie = [c](const char* name) {
        return xcb_intern_atom(c, false, static_cast<uint16_t>(qstrlen(name)), name);
    };
    const xcb_intern_atom_cookie_t atomCookies[] = {
        internCookie("WM_STATE"), internCookie("_NET_WM_NAME"), internCookie("UTF8_STRING")};
    const xcb_query_tree_cookie_t rootCookie = xcb_query_tree(c, rootWindow());
    xcb_atom_t atoms[3] = {};
    for (int i = 0; i < 3; ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, atomCookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    const auto [wmState, netWmName, utf8] = atoms;
    Reply<xcb_query_tree_reply_t> rootTree(xcb_query_tree_reply(c, rootCookie, nullptr));
    std::vector<xcb_window_t> stack = childrenOf(rootTree.get()); // bottom to top
    std::reverse(stack.begin(), stack.end());

    const std::unordered_map<xcb_window_t, Node> frames = readFrames(c, stack, wmState);
    std::vector<xcb_window_t> clients;
    clients.reserve(stack.size());
    for (xcb_window_t topLevel : stack) {
        const xcb_window_t client = clientWindow(frames, topLevel, maxFrameDepth);
        // Never managed: an unmapped window stands for itself.
        clients.push_back(client != XCB_WINDOW_NONE ? client : topLevel);
    }

    // Owner and both titles of every window, again all requests first.
    struct Cookies
    {
        xcb_get_property_cookie_t owner, netName, name;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(clients.size());
    const uint32_t words = (maxTitleLength * 4 + 3) / 4; // room for 127 characters of UTF-8
    for (xcb_window_t window : clients) {
        cookies.push_back(
            {xcb_get_property(c, false, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_ANY, 0, 0),
             xcb_get_property(c, false, window, netWmName, utf8, 0, words),
             xcb_get_property(c, false, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, words)});
    }
    QList<TopLevelWindow> result;
    result.reserve(static_cast<qsizetype>(clients.size()));
    for (size_t i = 0; i < clients.size(); ++i) {
        TopLevelWindow entry;
        entry.id = clients[i];
        Reply<xcb_get_property_reply_t> owner(xcb_get_property_reply(c, cookies[i].owner, nullptr));
        entry.owned = owner && owner->type != XCB_ATOM_NONE;
        QString text = QString::fromUtf8(propertyValue(c, cookies[i].netName));
        const QByteArray plain = propertyValue(c, cookies[i].name);
        if (text.isEmpty())
            text = QString::fromLatin1(plain);
        entry.title = text.left(maxTitleLength);
        result.append(entry);
    }
    return result;
}

} // namespace platform
