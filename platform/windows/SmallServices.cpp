// The services that are one system call each on Windows: the session's kind, the browser,
// the taskbar's place, thread priority, freed memory, local sockets.
#include "platform/DesktopGeometry.h"
#include "platform/FreedMemory.h"
#include "platform/LocalService.h"
#include "platform/LocalSocket.h"
#include "platform/Session.h"
#include "platform/Shell.h"
#include "platform/ThreadPriority.h"

#include <windows.h>

#include <malloc.h>
#include <shellapi.h>

namespace platform {

SessionKind sessionKind()
{
    return SessionKind::Windows;
}

// Qt's Windows platform is the only one.
void chooseWindowSystem() {}

bool openInBrowser(const QString& address)
{
    if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    const std::wstring target = address.toStdWString();
    // ShellExecute's answer above 32 is success.
    const auto answer = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return answer > 32;
}

std::optional<QRect> taskbarRect()
{
    APPBARDATA data{};
    data.cbSize = sizeof data;
    if (!SHAppBarMessage(ABM_GETTASKBARPOS, &data))
        return std::nullopt;
    const RECT& r = data.rc;
    if (r.right <= r.left || r.bottom <= r.top)
        return std::nullopt;
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

void lowerCurrentThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void returnFreedMemory()
{
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

// Qt's local sockets are named pipes here, which leave nothing behind when a run ends.
bool clearStaleSocket(const QString&)
{
    return true;
}

// One user at a time at the desktop: one local service, on the common port.
std::optional<unsigned> userNumber()
{
    return std::nullopt;
}

LoopbackListener loopbackListener(quint16)
{
    return LoopbackListener::Mine;
}

} // namespace platform
