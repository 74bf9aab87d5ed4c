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
    // Where the desktop binds the combinations for the program, what it has answered so far.
    enum class Binding {
        OwnGrab,      // the program takes the keys itself: registerHotKey's answer says it all
        Waiting,      // asked; the desktop has not confirmed (it may be asking the user)
        Bound,        // the desktop's answer lists the combination
        Refused,      // the user or the desktop said no
        DesktopBinds, // nothing offered: the user binds `vantelo -capture` in the desktop
    };
    virtual Binding binding() const { return Binding::OwnGrab; }
    // The desktop's own words for the bound combination, where it gave them.
    virtual QString boundTrigger() const { return {}; }

signals:
    void hotKeyPressed(quint32 id);
    // binding() or boundTrigger() changed.
    void bindingChanged();
};

std::unique_ptr<GlobalHotkeys> createGlobalHotkeys();

} // namespace platform
