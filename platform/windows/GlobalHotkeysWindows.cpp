/*
 * Turns system-wide key combinations into hotKeyPressed signals. Registering ties an id to the
 * calling thread and records it; Windows posts WM_HOTKEY with that id, and the filter emits the
 * signal for recorded ids only. The application object must exist before construction, or no
 * filter is installed, and registering and destruction belong on the thread that runs Qt's loop.
 */
#include "platform/windows/Backends.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

#include <set>

// RegisterHotKey with no window: WM_HOTKEY then comes to the thread's queue, which Qt's own
// loop empties, so it is picked up in a native event filter rather than a loop of our own.

namespace platform::windows {
namespace {

// The program's key numbering is Windows' virtual-key codes.
UINT nativeModifiers(quint32 modifiers)
{
    // Holding the keys down gives one press, not a stream of them.
    UINT m = MOD_NOREPEAT;
    if (modifiers & ModAlt)
        m |= MOD_ALT;
    if (modifiers & ModControl)
        m |= MOD_CONTROL;
    if (modifiers & ModShift)
        m |= MOD_SHIFT;
    return m;
}

class HotkeysWindows final : public GlobalHotkeys, public QAbstractNativeEventFilter
{
public:
    HotkeysWindows()
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installNativeEventFilter(this);
    }

    ~HotkeysWindows() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        for (const quint32 id : registered_)
            UnregisterHotKey(nullptr, static_cast<int>(id));
        for (const ATOM atom : atoms_)
            GlobalDeleteAtom(atom);
    }

    quint32 addAtom(const QString& name) override
    {
        const std::wstring wname = name.toStdWString();
        const ATOM atom = GlobalAddAtomW(wname.c_str());
        if (atom)
            atoms_.insert(atom);
        return atom;
    }

    void deleteAtom(quint32 atom) override
    {
        // Only an atom added here is released; an unknown number is ignored.
        if (atoms_.erase(static_cast<ATOM>(atom)))
            GlobalDeleteAtom(static_cast<ATOM>(atom));
    }

    bool registerHotKey(quint32 id, quint32 modifiers, quint32 virtualKey) override
    {
        // An id holds one combination, so the earlier one goes first, and stays gone even if the
        // new one is refused below.
        unregisterHotKey(id);
        // nativeModifiers would silently drop an unknown bit and register a different combination.
        if (modifiers & ~quint32(ModAlt | ModControl | ModShift))
            return false;
        if (virtualKey < 8 || virtualKey > 255)
            return false;
        if (!RegisterHotKey(nullptr, static_cast<int>(id), nativeModifiers(modifiers), virtualKey))
            return false;
        registered_.insert(id);
        return true;
    }

    bool unregisterHotKey(quint32 id) override
    {
        if (!registered_.erase(id))
            return false;
        return UnregisterHotKey(nullptr, static_cast<int>(id));
    }

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const MSG* msg = static_cast<const MSG*>(message);
        // A hotkey message with a window was not registered here; false leaves it to Qt.
        if (msg->message != WM_HOTKEY || msg->hwnd)
            return false;
        const auto id = static_cast<quint32>(msg->wParam);
        // A press already queued when its id was unregistered ends here.
        if (!registered_.count(id))
            return false;
        emit hotKeyPressed(id);
        return true;
    }

private:
    std::set<quint32> registered_;
    std::set<ATOM> atoms_;
};

} // namespace

std::unique_ptr<GlobalHotkeys> createHotkeys()
{
    return std::make_unique<HotkeysWindows>();
}

} // namespace platform::windows
