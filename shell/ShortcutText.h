#pragma once

#include <QString>

// A key combination: a key code in the program's key numbering (the virtual-key codes
// 8..255 of the settings' text form: 'A'..'Z' = 0x41..0x5A, '0'..'9' = 0x30..0x39,
// F1 = 0x70 ...) and the modifiers Shift, Ctrl, Alt. Key 0 is the empty combination.
struct Shortcut
{
    quint32 key = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;

    bool isEmpty() const { return key == 0; }
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// "Shift+Ctrl+Alt+Key" with the key's name; empty when the key has no name.
QString writeShortcutText(const Shortcut& shortcut);
// Takes off "Shift+", "Ctrl+", "^" and "Alt+" prefixes in any order and case, then matches
// the rest against the key names of codes 8..255; no match gives the empty combination.
Shortcut readShortcutText(const QString& text);
// The name of a key code; empty when it has none.
QString keyName(quint32 key);
// Modifier bits for the hotkey registration (Alt 1, Ctrl 2, Shift 4).
quint32 hotKeyModifiers(const Shortcut& shortcut);
