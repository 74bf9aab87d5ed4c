/*
 * Turns key events into a Shortcut and its text. A press previews the held modifiers, clears the
 * field or stores a combination; a release only takes modifiers back out of the preview. The
 * preview leaves shortcut_ alone, so showShortcut can bring its text back at any time. Changes
 * made by key presses emit shortcutEdited, while a call of setShortcut from outside does not.
 */
#include "settings/HotKeyEdit.h"

#include "settings/QtKeyCodes.h"

#include <QKeyEvent>

namespace {

constexpr Qt::KeyboardModifiers ComboModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

// Keys that only change the state of others; pressing them alone never makes a combination.
// The Windows key and the lock toggles belong here: none of them is part of a hotkey.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

Qt::KeyboardModifiers modifierOfKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    default:
        return Qt::NoModifier;
    }
}

} // namespace

HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setPlaceholderText(QStringLiteral("None"));
    setContextMenuPolicy(Qt::NoContextMenu);
}

void HotKeyEdit::setShortcut(const Shortcut& shortcut)
{
    shortcut_ = shortcut;
    showShortcut();
}

void HotKeyEdit::showShortcut()
{
    showingModifiers_ = false;
    setText(writeShortcutText(shortcut_));
}

void HotKeyEdit::showHeldModifiers(Qt::KeyboardModifiers held)
{
    if (!(held & ComboModifiers)) {
        showShortcut();
        return;
    }
    QString text;
    if (held & Qt::ShiftModifier)
        text += QStringLiteral("Shift+");
    if (held & Qt::ControlModifier)
        text += QStringLiteral("Ctrl+");
    if (held & Qt::AltModifier)
        text += QStringLiteral("Alt+");
    showingModifiers_ = true;
    setText(text);
}

void HotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    const int key = event->key();
    // Platforms differ on whether a modifier key's own press already carries its modifier.
    const Qt::KeyboardModifiers held = event->modifiers() & ComboModifiers;
    if (isModifierKey(key)) {
        showHeldModifiers(held | modifierOfKey(key));
        return;
    }
    // Only without modifiers: Ctrl+Delete goes on to the code lookup below like other keys.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && held == Qt::NoModifier) {
        setShortcut({});
        emit shortcutEdited();
        return;
    }
    // The keypad bit is taken from the event because the mask has already removed it from held.
    const quint32 code = keyCodeFromQtKey(key, event->modifiers() & Qt::KeypadModifier);
    // A key without a code changes nothing, so a preview such as "Ctrl+" stays in the field.
    if (code == 0)
        return;
    const bool ctrl = held & Qt::ControlModifier;
    // K alone is stored as Alt+K and Shift+K as Shift+Alt+K, while Ctrl+K stays without Alt.
    const bool alt = (held & Qt::AltModifier) || !ctrl;
    setShortcut({code, bool(held & Qt::ShiftModifier), ctrl, alt});
    emit shortcutEdited();
}

void HotKeyEdit::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    const int key = event->key();
    // The released key's own modifier is masked out in case the event still carries it: letting go
    // of Shift in "Shift+Ctrl+" leaves "Ctrl+".
    if (showingModifiers_ && isModifierKey(key))
        showHeldModifiers(event->modifiers() & ComboModifiers & ~modifierOfKey(key));
}

bool HotKeyEdit::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Every key belongs to the field, also those the window uses as shortcuts.
        event->accept();
        // Once accepted, the key arrives as an ordinary press in keyPressEvent instead of
        // triggering the window's shortcut.
        return true;
    case QEvent::FocusOut:
        // Later key releases go to another widget, so the preview would otherwise remain in place
        // of the stored combination.
        if (showingModifiers_)
            showShortcut();
        break;
    default:
        break;
    }
    return QLineEdit::event(event);
}
