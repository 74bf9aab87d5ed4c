// Which backend serves each platform service, by the kind of session: the one place that
// chooses. A new session kind is a new row; a new backend for a service, a new entry in its
// column.

#include "platform/x11/Backends.h"
#include "platform/Clipboard.h"
#include "platform/GlobalHotkeys.h"
#include "platform/InstanceClaim.h"
#include "platform/ScreenCopy.h"
#include "platform/Session.h"
#include "platform/TrayHost.h"
#include "platform/WindowRoles.h"
#include "platform/wayland/ClipboardWlCopy.h"
#include "platform/wayland/GlobalHotkeysPortal.h"
#include "platform/wayland/InstanceClaimRuntimeDir.h"
#include "platform/wayland/ScreenCopyPortal.h"

#include <QSystemTrayIcon>

namespace platform {

namespace {

// wl-copy where it is installed; otherwise XWayland's clipboard, which the compositor passes on
// while one of the program's windows has the focus.
std::unique_ptr<Clipboard> wlCopyOrXWaylandClipboard()
{
    if (auto clipboard = createWlCopyClipboard(x11::createClipboard()))
        return clipboard;
    return x11::createClipboard();
}

struct Backends
{
    std::unique_ptr<InstanceClaim> (*claimInstance)(QString* error);
    std::unique_ptr<GlobalHotkeys> (*hotkeys)();
    std::unique_ptr<Clipboard> (*clipboard)();
    bool (*copyScreen)(QImage& picture, QString* reason, const ScreenCopyAbandon* abandon);
    bool screenOnXServer;         // the root window's pixels are the screen
    bool trayOverDBus;            // a StatusNotifierItem: the host shows the menu and must be there
    bool compositorPlacesWindows; // managed windows go where the compositor puts them;
                                  // tiling ones float only as dialogs
};

// XWayland's key grabs act only while one of its own windows has the focus, and it holds only
// the X clients' windows, not the screen: in a Wayland session the desktop's portals serve those.
// clang-format off
//                                 the claim                  hotkeys              clipboard                  screen copy              screen on X  tray on D-Bus  compositor places
constexpr Backends X11Session    {x11::claimInstance,        x11::createHotkeys,  x11::createClipboard,      x11::copyScreen,         true,        false,         false};
constexpr Backends WaylandSession{claimInstanceInRuntimeDir, createPortalHotkeys, wlCopyOrXWaylandClipboard, copyScreenThroughPortal, false,       true,          true};
// clang-format on

const Backends& backends()
{
    return sessionKind() == SessionKind::Wayland ? WaylandSession : X11Session;
}

} // namespace

std::unique_ptr<InstanceClaim> claimInstance(QString* error)
{
    return backends().claimInstance(error);
}

std::unique_ptr<GlobalHotkeys> createGlobalHotkeys()
{
    return backends().hotkeys();
}

std::unique_ptr<Clipboard> createClipboard()
{
    return backends().clipboard();
}

bool copyPrimaryScreen(QImage& picture, QString* reason, const ScreenCopyAbandon* abandon)
{
    if (primaryScreenPixels().isEmpty())
        return false;
    return backends().copyScreen(picture, reason, abandon);
}

bool screenIsOnXServer()
{
    return backends().screenOnXServer;
}

bool trayHostShowsMenu()
{
    return backends().trayOverDBus;
}

bool trayHostMissing()
{
    return backends().trayOverDBus && !QSystemTrayIcon::isSystemTrayAvailable();
}

bool desktopPlacesManagedWindows()
{
    return backends().compositorPlacesWindows;
}

void floatWhereTiled(WId window)
{
    if (backends().compositorPlacesWindows)
        x11::markAsDialog(window);
}

} // namespace platform
