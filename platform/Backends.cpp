// Which backend serves each platform service, by the kind of session: the one place that
// chooses. A new session kind is a new row; a new backend for a service, a new entry in its
// column.

#include "platform/Clipboard.h"
#include "platform/GlobalHotkeys.h"
#include "platform/InstanceClaim.h"
#include "platform/SaveDialog.h"
#include "platform/SaveDialogQt.h"
#include "platform/ScreenCopy.h"
#include "platform/ScreenCopyRoutes.h"
#include "platform/Session.h"
#include "platform/TrayHost.h"
#include "platform/WindowRoles.h"
#if defined(_WIN32)
#include "platform/windows/Backends.h"
#else
#include "platform/wayland/ClipboardWlCopy.h"
#include "platform/wayland/GlobalHotkeysPortal.h"
#include "platform/wayland/InstanceClaimRuntimeDir.h"
#include "platform/wayland/SaveDialogPortal.h"
#include "platform/wayland/ScreenCopyKWin.h"
#include "platform/wayland/ScreenCopyPortal.h"
#include "platform/wayland/ScreenCopyWlr.h"
#include "platform/wayland/SwayOutputFocus.h"
#include "platform/x11/Backends.h"
#endif

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

namespace platform {

namespace {

#if !defined(_WIN32)
// wl-copy where it is installed; otherwise XWayland's clipboard, which the compositor passes on
// while one of the program's windows has the focus.
std::unique_ptr<Clipboard> wlCopyOrXWaylandClipboard()
{
    if (auto clipboard = createWlCopyClipboard(x11::createClipboard()))
        return clipboard;
    return x11::createClipboard();
}

// The compositor's own copy where it offers one to the program (raw pixels, no file): KWin's,
// then wlroots' screencopy; else the desktop portal. What failed once stays left for the run:
// one list for the program.
ScreenCopyRoutes& waylandRoutes()
{
    static ScreenCopyRoutes routes(
        {copyScreenThroughKWin, copyScreenThroughScreencopy, copyScreenThroughPortal});
    return routes;
}

bool copyWaylandScreen(const QScreen* screen, QImage& picture, QString* reason,
                       const ScreenCopyAbandon* abandon)
{
    return waylandRoutes().copy(screen, picture, reason, abandon);
}

// KWin's copy has nothing to ready; the screencopy is readied where KWin does not serve.
std::unique_ptr<ReadiedScreenCopy> readyWaylandCopy(const QScreen* screen)
{
    const ScreenCopyRoutes& routes = waylandRoutes();
    if (routes.usable(copyScreenThroughKWin) && kwinOnBus())
        return nullptr;
    if (!routes.usable(copyScreenThroughScreencopy))
        return nullptr;
    return readyScreencopy(screen);
}
#endif

struct Backends
{
    std::unique_ptr<InstanceClaim> (*claimInstance)(QString* error);
    std::unique_ptr<GlobalHotkeys> (*hotkeys)();
    std::unique_ptr<Clipboard> (*clipboard)();
    bool (*copyScreen)(const QScreen* screen, QImage& picture, QString* reason,
                       const ScreenCopyAbandon* abandon);
    // the same, readied during the wait
    std::unique_ptr<ReadiedScreenCopy> (*readyCopy)(const QScreen* screen);
    bool trayOverDBus;            // a StatusNotifierItem: the host shows the menu and must be there
    bool compositorPlacesWindows; // managed windows go where the compositor puts them;
                                  // tiling ones float only as dialogs
};

#if defined(_WIN32)
// Windows, chosen when the program is built for it: its own services, the notification area
// that Qt serves, windows where the program puts them. Nothing is readied ahead: BitBlt copies
// straight from the screen.
std::unique_ptr<ReadiedScreenCopy> nothingReadied(const QScreen*)
{
    return nullptr;
}

// clang-format off
//                                 the claim                  hotkeys                  clipboard                  screen copy           readied copy    tray on D-Bus  compositor places
constexpr Backends WindowsSession{windows::claimInstance,    windows::createHotkeys,  windows::createClipboard,  windows::copyScreen,  nothingReadied, false,         false};
// clang-format on

const Backends& backends()
{
    return WindowsSession;
}
#else
// XWayland's key grabs act only while one of its own windows has the focus, and it holds only
// the X clients' windows, not the screen: in a Wayland session the compositor and the desktop's
// portals serve those.
// clang-format off
//                                 the claim                  hotkeys              clipboard                  screen copy        readied copy      tray on D-Bus  compositor places
constexpr Backends X11Session    {x11::claimInstance,        x11::createHotkeys,  x11::createClipboard,      x11::copyScreen,   x11::readyCopy,   false,         false};
constexpr Backends WaylandSession{claimInstanceInRuntimeDir, createPortalHotkeys, wlCopyOrXWaylandClipboard, copyWaylandScreen, readyWaylandCopy, true,          true};
// clang-format on

const Backends& backends()
{
    return sessionKind() == SessionKind::Wayland ? WaylandSession : X11Session;
}
#endif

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

bool copyScreen(const QScreen* screen, QImage& picture, QString* reason,
                const ScreenCopyAbandon* abandon)
{
    if (screenPixels(screen).isEmpty())
        return false;
    return backends().copyScreen(screen, picture, reason, abandon);
}

bool copyPrimaryScreen(QImage& picture, QString* reason, const ScreenCopyAbandon* abandon)
{
    return copyScreen(QGuiApplication::primaryScreen(), picture, reason, abandon);
}

ScreenCopyBuffer::ScreenCopyBuffer() = default;
ScreenCopyBuffer::~ScreenCopyBuffer() = default;

void ScreenCopyBuffer::prepare(const QScreen* screen)
{
    readied_.reset();
    screen_ = screen;
    if (screen)
        readied_ = backends().readyCopy(screen);
}

bool ScreenCopyBuffer::copy(QImage& picture, QString* reason)
{
    const std::unique_ptr<ReadiedScreenCopy> readied = std::move(readied_);
    const QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
    if (readied && screen_ && readied->copy(picture, nullptr))
        return true;
    return copyScreen(screen, picture, reason, &abandon_);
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

void openNextWindowOn(const QRect& area)
{
#if defined(_WIN32)
    (void)area; // windows open where the program puts them
#else
    if (sessionKind() == SessionKind::Wayland)
        focusSwayOutputAt(area);
#endif
}

void floatWhereTiled(WId window)
{
#if defined(_WIN32)
    (void)window; // no tiling window managers
#else
    if (backends().compositorPlacesWindows)
        x11::markAsDialog(window);
#endif
}

SaveChoice chooseSavePath(QWidget* parent, const QString& suggestedName)
{
    // In a Wayland session the portal's chooser is the desktop's own; Qt's dialog stands in
    // where the desktop offers none.
#if !defined(_WIN32)
    if (sessionKind() == SessionKind::Wayland) {
        const std::optional<QString> path = chooseSavePathThroughPortal(
            parent ? parent->window()->winId() : WId{}, suggestedName, picturesFolder());
        if (path)
            return {*path, !path->isEmpty() && namesJpeg(*path)};
    }
#endif
    return chooseSavePathWithQt(parent, suggestedName);
}

} // namespace platform
