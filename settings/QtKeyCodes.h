#pragma once

#include <QtGlobal>

// The key code (numbering of shell/ShortcutText.h) of a key Qt reports, or 0 when the key
// cannot be part of a combination: modifiers, the Caps Lock and Num Lock toggles, and keys
// without a name. `keypad` tells a numeric-keypad key from its twin on the main keyboard.
// Qt reports the shifted symbol ("!" for Shift+1); it maps back to the key of a US layout.
quint32 keyCodeFromQtKey(int qtKey, bool keypad);
