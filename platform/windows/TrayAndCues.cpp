// The tray animation toward the notification area and the watch over keyboard cues: the two
// pieces of Windows' own look the program takes part in.
#include "platform/KeyboardCues.h"
#include "platform/TrayHost.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

#include <uxtheme.h>

namespace platform {
namespace {

QRect fromRect(const RECT& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

RECT toRect(const QRect& r)
{
    return RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

// The system's major version, from the kernel (GetVersionEx answers what the manifest says).
DWORD majorVersion()
{
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return 0;
    const auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0)
        return 0;
    return info.dwMajorVersion;
}

class CueWatch final : public KeyboardCueWatch, public QAbstractNativeEventFilter
{
public:
    CueWatch() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~CueWatch() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_UPDATEUISTATE && msg->hwnd)
            emit cuesChanged(reinterpret_cast<WId>(msg->hwnd));
        return false; // the window handles it as always; the repaint comes after
    }
};

} // namespace

std::optional<QRect> notificationAreaRect()
{
    const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!taskbar)
        return std::nullopt;
    const HWND area = FindWindowExW(taskbar, nullptr, L"TrayNotifyWnd", nullptr);
    RECT r;
    if (!area || !GetWindowRect(area, &r) || r.right <= r.left || r.bottom <= r.top)
        return std::nullopt;
    return fromRect(r);
}

bool drawSystemCaptionAnimation(WId window, const QRect& from, const QRect& to)
{
    ANIMATIONINFO animation{};
    animation.cbSize = sizeof animation;
    const bool read = SystemParametersInfoW(SPI_GETANIMATION, sizeof animation, &animation, 0);
    // Switched on for this drawing only: broadcast, never written to the profile.
    const bool switched = read && animation.iMinAnimate == 0;
    if (switched) {
        animation.iMinAnimate = 1;
        SystemParametersInfoW(SPI_SETANIMATION, sizeof animation, &animation, SPIF_SENDCHANGE);
    }
    const RECT a = toRect(from);
    const RECT b = toRect(to);
    const bool drawn = DrawAnimatedRects(reinterpret_cast<HWND>(window), IDANI_CAPTION, &a, &b);
    if (switched) {
        animation.iMinAnimate = 0;
        SystemParametersInfoW(SPI_SETANIMATION, sizeof animation, &animation, SPIF_SENDCHANGE);
    }
    return drawn;
}

std::unique_ptr<KeyboardCueWatch> watchKeyboardCues()
{
    if (!QCoreApplication::instance() || majorVersion() < 6 || !IsAppThemed())
        return nullptr;
    return std::make_unique<CueWatch>();
}

} // namespace platform
