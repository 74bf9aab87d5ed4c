#pragma once

#include <QObject>

#include <memory>

namespace platform {

// Modifier bits of a hotkey registration.
enum HotKeyModifier : quint32 { ModAlt = 1, ModControl = 2, ModShift = 4 };

// System-wide hotkeys delivered to this program whatever window has the focus.
class GlobalHotkeys : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~GlobalHotkeys() override = default;

    // An identifier for `name`, the same for every call with that name.
    virtual quint32 addAtom(const QString& name) = 0;
    virtual void deleteAtom(quint32 atom) = 0;

    // `virtualKey` is a key code 8..255 in the program's key numbering (see shell/ShortcutText.h).
    // False when the combination cannot be had (taken by another program, unknown key).
    virtual bool registerHotKey(quint32 id, quint32 modifiers, quint32 virtualKey) = 0;
    virtual bool unregisterHotKey(quint32 id) = 0;
    // True where the desktop lets no program take a combination: the user binds
    // `vantelo -capture` to a key in the desktop's own settings instead.
    virtual bool desktopBindsKeys() const { return false; }

signals:
    void hotKeyPressed(quint32 id);
};

std::unique_ptr<GlobalHotkeys> createGlobalHotkeys();

} // namespace platform
