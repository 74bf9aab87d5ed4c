#include "platform/TopLevelWindows.h"

#include "platform/x11/X11Connection.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

constexpr int maxTitleLength = 127;
// A window manager puts the application's window inside a frame of its own; the application's
// window is the one at most this many levels below that carries WM_STATE.
constexpr int maxFrameDepth = 3;

// What is known of one window: whether it carries WM_STATE, its children from the top of
// the stacking order, its owner and its titles.
struct Node
{
    bool hasWmState = false;
    bool hasProperties = false;
    bool owned = false;
    QString title;
    std::vector<xcb_window_t> children;
};
using Nodes = std::unordered_map<xcb_window_t, Node>;

struct Atoms
{
    xcb_atom_t wmState, netWmName, utf8;
};

std::vector<xcb_window_t> childrenFromTop(const xcb_query_tree_reply_t* tree)
{
    if (!tree)
        return {};
    const xcb_window_t* list = xcb_query_tree_children(tree);
    std::vector<xcb_window_t> children(list, list + xcb_query_tree_children_length(tree));
    std::reverse(children.begin(), children.end()); // the server lists them bottom to top
    return children;
}

QByteArray propertyValue(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// Reads what is asked of the given windows with one round trip: every request is sent before
// the first reply is awaited.
// `properties` says for each window whether its owner and titles are read too.
void readNodes(xcb_connection_t* c, const Atoms& atoms, const std::vector<xcb_window_t>& windows,
               bool structure, const std::vector<bool>& properties, Nodes& nodes)
{
    struct Cookies
    {
        xcb_get_property_cookie_t wmState{}, owner{}, netName{}, name{};
        xcb_query_tree_cookie_t tree{};
    };
    const uint32_t words = (maxTitleLength * 4 + 3) / 4; // room for 127 characters of UTF-8
    std::vector<Cookies> cookies(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        const xcb_window_t w = windows[i];
        if (structure) {
            cookies[i].wmState = xcb_get_property(c, false, w, atoms.wmState, XCB_ATOM_ANY, 0, 0);
            cookies[i].tree = xcb_query_tree(c, w);
        }
        if (properties[i]) {
            cookies[i].owner =
                xcb_get_property(c, false, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_ANY, 0, 0);
            cookies[i].netName =
                xcb_get_property(c, false, w, atoms.netWmName, atoms.utf8, 0, words);
            cookies[i].name =
                xcb_get_property(c, false, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, words);
        }
    }
    for (size_t i = 0; i < windows.size(); ++i) {
        Node& node = nodes[windows[i]];
        if (structure) {
            x11::Reply<xcb_get_property_reply_t> state(
                xcb_get_property_reply(c, cookies[i].wmState, nullptr));
            node.hasWmState = state && state->type != XCB_ATOM_NONE;
            x11::Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c, cookies[i].tree, nullptr));
            node.children = childrenFromTop(tree.get());
        }
        if (properties[i]) {
            x11::Reply<xcb_get_property_reply_t> owner(
                xcb_get_property_reply(c, cookies[i].owner, nullptr));
            node.owned = owner && owner->type != XCB_ATOM_NONE;
            QString text = QString::fromUtf8(propertyValue(c, cookies[i].netName));
            const QByteArray plain = propertyValue(c, cookies[i].name);
            if (text.isEmpty())
                text = QString::fromLatin1(plain);
            node.title = text.left(maxTitleLength);
            node.hasProperties = true;
        }
    }
}

// Looks for the first window carrying WM_STATE below `window`, depth first from the top of
// each stacking order. Windows not read yet are collected in `unread`; the answer counts only
// when none was met before it.
xcb_window_t findClient(const Nodes& nodes, xcb_window_t window, int depth,
                        std::vector<xcb_window_t>& unread)
{
    const auto it = nodes.find(window);
    if (it == nodes.end()) {
        unread.push_back(window);
        return XCB_WINDOW_NONE;
    }
    if (it->second.hasWmState)
        return window;
    if (depth == 0)
        return XCB_WINDOW_NONE;
    for (xcb_window_t child : it->second.children) {
        if (xcb_window_t found = findClient(nodes, child, depth - 1, unread))
            return found;
    }
    return XCB_WINDOW_NONE;
}

} // namespace

QList<TopLevelWindow> topLevelWindowsFromTop()
{
    xcb_connection_t* c = x11::connection();
    if (!c)
        return {};
    // The atoms and the root's children in one round trip.
    const auto internCookie = [c](const char* name) {
        return xcb_intern_atom(c, false, static_cast<uint16_t>(qstrlen(name)), name);
    };
    const xcb_intern_atom_cookie_t atomCookies[] = {
        internCookie("WM_STATE"), internCookie("_NET_WM_NAME"), internCookie("UTF8_STRING")};
    const xcb_query_tree_cookie_t rootCookie = xcb_query_tree(c, x11::rootWindow());
    xcb_atom_t values[3] = {};
    for (int i = 0; i < 3; ++i) {
        x11::Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(c, atomCookies[i], nullptr));
        values[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    const Atoms atoms{values[0], values[1], values[2]};
    x11::Reply<xcb_query_tree_reply_t> rootTree(xcb_query_tree_reply(c, rootCookie, nullptr));
    const std::vector<xcb_window_t> stack = childrenFromTop(rootTree.get());

    // The top-level windows with their titles: most are never managed and stand for themselves.
    Nodes nodes;
    readNodes(c, atoms, stack, true, std::vector<bool>(stack.size(), true), nodes);

    // Below a window manager's frame, the application's window is the one at most
    // maxFrameDepth levels down that carries WM_STATE. Each round reads, together, every
    // window the search still needs; a frame usually holds its client at the top, so one
    // round settles most.
    std::vector<xcb_window_t> clients(stack.size(), XCB_WINDOW_NONE);
    for (int round = 0;; ++round) {
        std::vector<xcb_window_t> unread;
        std::vector<bool> likelyClient;
        for (size_t i = 0; i < stack.size(); ++i) {
            std::vector<xcb_window_t> missing;
            clients[i] = findClient(nodes, stack[i], maxFrameDepth, missing);
            if (!missing.empty())
                clients[i] = XCB_WINDOW_NONE; // not settled yet
            for (size_t m = 0; m < missing.size(); ++m) {
                unread.push_back(missing[m]);
                // The first one met is most likely the client: its titles come along.
                likelyClient.push_back(m == 0);
            }
        }
        if (unread.empty() || round > maxFrameDepth)
            break;
        readNodes(c, atoms, unread, true, likelyClient, nodes);
    }
    std::vector<xcb_window_t> withoutTitles;
    for (size_t i = 0; i < stack.size(); ++i) {
        if (clients[i] == XCB_WINDOW_NONE)
            clients[i] = stack[i]; // never managed: the window stands for itself
        if (!nodes[clients[i]].hasProperties)
            withoutTitles.push_back(clients[i]);
    }
    if (!withoutTitles.empty())
        readNodes(c, atoms, withoutTitles, false, std::vector<bool>(withoutTitles.size(), true),
                  nodes);

    QList<TopLevelWindow> result;
    result.reserve(static_cast<qsizetype>(clients.size()));
    for (const xcb_window_t window : clients) {
        const Node& node = nodes[window];
        result.append(TopLevelWindow{window, node.owned, node.title});
    }
    return result;
}

} // namespace platform
