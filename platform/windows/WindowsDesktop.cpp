// The desktop as Windows' user interface gives it: the top-level windows, window roles, the
// tray's windows, the clipboard, and the end of the session.
#include "platform/EndRequests.h"
#include "platform/TopLevelWindows.h"
#include "platform/TrayHost.h"
#include "platform/WindowRoles.h"
#include "platform/windows/Backends.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <windows.h>

#include <ole2.h>

namespace platform {
namespace {

HWND handle(WId window)
{
    return reinterpret_cast<HWND>(window);
}

BOOL CALLBACK collectWindow(HWND window, LPARAM list)
{
    TopLevelWindow w;
    w.id = static_cast<WindowId>(reinterpret_cast<quintptr>(window));
    w.owned = GetWindow(window, GW_OWNER) != nullptr;
    wchar_t title[128] = {};
    const int length = GetWindowTextW(window, title, 128);
    w.title = QString::fromWCharArray(title, length > 0 ? length : 0);
    reinterpret_cast<QList<TopLevelWindow>*>(list)->append(w);
    return TRUE;
}

class QtClipboard final : public Clipboard
{
public:
    bool setText(const QString& text) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->setText(text, QClipboard::Clipboard);
        return clipboard->text(QClipboard::Clipboard) == text;
    }
    // Qt offers the picture as a device-independent bitmap, which every program pastes.
    bool setImage(const QImage& picture) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->setImage(picture, QClipboard::Clipboard);
        return !clipboard->image(QClipboard::Clipboard).isNull();
    }
};

// WM_QUERYENDSESSION and WM_ENDSESSION reach every top-level window; the first WM_ENDSESSION
// that says the session ends is handled as Exit. The system ends the process once it has the
// answer, before the event loop could finish what Exit starts, so what must not be lost goes
// now: the tray icon (Windows keeps a dead program's icon until the pointer passes over it)
// and the clipboard's text.
class SessionEnd final : public EndRequests, public QAbstractNativeEventFilter
{
public:
    SessionEnd() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~SessionEnd() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray&, void* message, qintptr* result) override
    {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            *result = TRUE;
            return true;
        }
        if (msg->message == WM_ENDSESSION && msg->wParam && !ended_) {
            ended_ = true;
            emit endRequested();
            for (QWidget* window : QApplication::topLevelWidgets()) {
                for (QSystemTrayIcon* icon : window->findChildren<QSystemTrayIcon*>())
                    icon->hide();
            }
            handClipboardToManager(0);
            *result = 0;
            return true;
        }
        return false;
    }

private:
    bool ended_ = false;
};

} // namespace

QList<TopLevelWindow> topLevelWindowsFromTop()
{
    QList<TopLevelWindow> windows;
    // EnumWindows walks the top-level windows in their Z order, the topmost first.
    EnumWindows(&collectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

QRect windowScreenRect(WId window)
{
    RECT r;
    if (!window || !GetWindowRect(handle(window), &r))
        return {};
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// Windows restores a minimized window itself when it is shown again.
void mapNextAsNormal(WId) {}

void keepOffTaskbar(WId window)
{
    const HWND w = handle(window);
    if (!w)
        return;
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_EXSTYLE);
    SetWindowLongPtrW(w, GWL_EXSTYLE, (style | WS_EX_TOOLWINDOW) & ~LONG_PTR(WS_EX_APPWINDOW));
}

void keepInPlace(WId window)
{
    const HWND w = handle(window);
    if (!w)
        return;
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    SetWindowLongPtrW(w, GWL_STYLE, style & ~LONG_PTR(WS_THICKFRAME | WS_MAXIMIZEBOX));
    if (HMENU menu = GetSystemMenu(w, FALSE)) {
        RemoveMenu(menu, SC_MOVE, MF_BYCOMMAND);
        RemoveMenu(menu, SC_SIZE, MF_BYCOMMAND);
    }
}

void takeKeyboardFocus(WId window)
{
    if (const HWND w = handle(window))
        SetForegroundWindow(w);
}

bool framedByWindowManager(WId window)
{
    return window && IsWindowVisible(handle(window));
}

// Windows sends one WM_PAINT for a window that appears.
void exposeEachMappingOnce(WId) {}

void sendPendingRequests()
{
    GdiFlush();
}

std::unique_ptr<EndRequests> watchEndRequests()
{
    if (!QCoreApplication::instance())
        return nullptr;
    return std::make_unique<SessionEnd>();
}

// The text goes from the program's data object to the system's clipboard, which keeps it
// after the program has gone.
bool handClipboardToManager(int)
{
    if (!QGuiApplication::clipboard() || !QGuiApplication::clipboard()->ownsClipboard())
        return false;
    return OleFlushClipboard() == S_OK;
}

std::unique_ptr<Clipboard> windows::createClipboard()
{
    return std::make_unique<QtClipboard>();
}

} // namespace platform
