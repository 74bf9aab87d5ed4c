/*
 * Table-driven checks that hold three conversions of a Shortcut together: writing it as text,
 * reading text back, and packing its modifiers into bits. The write and read tables fix exact
 * results in each direction, and a sweep over key codes then feeds the writer's output to the
 * reader, so a name changed on one side only shows up there. Each test builds its own cases and
 * shares no state with the others. Failed expectations do not stop a loop, so one run reports
 * every bad row.
 */
#include "shell/ShortcutText.h"

#include <gtest/gtest.h>

// Found by the test framework through Shortcut's namespace.
static void PrintTo(const Shortcut& s, std::ostream* os)
{
    *os << "{key 0x" << std::hex << s.key << std::dec << (s.shift ? " Shift" : "")
        << (s.ctrl ? " Ctrl" : "") << (s.alt ? " Alt" : "") << "}";
}

namespace shortcut_text_test {

// Modifiers are positional in the order shift, ctrl, alt, so combo('S', false, true) is Ctrl+S.
// Letter keys are given as uppercase characters, whose codes double as key codes here.
Shortcut combo(quint32 key, bool shift = false, bool ctrl = false, bool alt = false)
{
    return Shortcut{key, shift, ctrl, alt};
}

TEST(ShortcutText, WritesModifiersInFixedOrderThenTheKeyName)
{
    // Function keys run on from 0x70, so 0x74 is four past F1 and gives F5, and 0x87 is 23 past it
    // and gives F24. The next code, 0x88, has no name and marks the upper edge.
    const struct
    {
        Shortcut shortcut;
        const char* text;
    } cases[] = {
        {combo('S'), "S"},
        {combo('S', true), "Shift+S"},
        {combo('S', false, true), "Ctrl+S"},
        {combo('S', false, false, true), "Alt+S"},
        {combo('S', true, true), "Shift+Ctrl+S"},
        {combo('S', true, false, true), "Shift+Alt+S"},
        {combo('S', false, true, true), "Ctrl+Alt+S"},
        {combo('S', true, true, true), "Shift+Ctrl+Alt+S"},
        {combo('A'), "A"},
        {combo('Z', false, true), "Ctrl+Z"},
        {combo('0'), "0"},
        {combo('9', false, false, true), "Alt+9"},
        {combo(0x60), "0"},
        {combo(0x69, true), "Shift+9"},
        {combo(0x70), "F1"},
        {combo(0x74, true, true), "Shift+Ctrl+F5"},
        {combo(0x87), "F24"},
        {combo(0x08, false, false, true), "Alt+BkSp"},
        {combo(0x09, false, true), "Ctrl+Tab"},
        {combo(0x0D), "Enter"},
        {combo(0x1B), "Esc"},
        {combo(0x20, false, true), "Ctrl+Space"},
        {combo(0x21), "PgUp"},
        {combo(0x22), "PgDn"},
        {combo(0x23), "End"},
        {combo(0x24), "Home"},
        {combo(0x25), "Left"},
        {combo(0x26), "Up"},
        {combo(0x27), "Right"},
        {combo(0x28), "Down"},
        {combo(0x2D), "Ins"},
        {combo(0x2E, false, true, true), "Ctrl+Alt+Del"},
        {combo(0x6A), "Num *"},
        {combo(0x6B, false, false, true), "Alt+Num +"},
        {combo(0x6F), "Num /"},
        {combo(0xBA, false, true), "Ctrl+;"},
        {combo(0xBD), "-"},
        {combo(0xC0), "`"},
        {combo(0xDC), "\\"},
        {combo(0xDE), "'"},
        {combo(0x13), "Pause"},
        {combo(0x14), "Caps Lock"},
        {combo(0x90), "Num Lock"},
        {combo(0x91), "Scroll Lock"},
        // Keys without a name write nothing, modifiers included.
        {combo(0), ""},
        {combo(0, true, true, true), ""},
        {combo(0x0A, false, false, true), ""},
        {combo(0x5B, false, true), ""},
        {combo(0x88), ""},
        {combo(0xFF, true), ""},
        {combo(0x100), ""},
    };
    for (const auto& c : cases) {
        // Uses the PrintTo above, so a failure in the second row is labelled {key 0x53 Shift}.
        SCOPED_TRACE(::testing::PrintToString(c.shortcut));
        EXPECT_EQ(writeShortcutText(c.shortcut), QString::fromLatin1(c.text));
    }
}

TEST(ShortcutText, ReadsPrefixesInAnyOrderAndCase)
{
    // A leading ^ counts as Ctrl and takes no plus sign, which is why it can stand directly before
    // another prefix, as in ^Shift+a. The word prefixes need their plus: in Alt+Shift only Alt+ is
    // taken off, and Shift is left to be read as key 0x10.
    const struct
    {
        const char* text;
        Shortcut shortcut;
    } cases[] = {
        {"Alt+S", combo('S', false, false, true)},
        {"alt+s", combo('S', false, false, true)},
        {"ALT+S", combo('S', false, false, true)},
        {"ctrl+shift+f5", combo(0x74, true, true)},
        {"Shift+Ctrl+F5", combo(0x74, true, true)},
        {"^A", combo('A', false, true)},
        {"^Shift+a", combo('A', true, true)},
        {"Alt+Ctrl+Shift+X", combo('X', true, true, true)},
        {"Shift+Alt+Ctrl+X", combo('X', true, true, true)},
        {"S", combo('S')},
        {"F24", combo(0x87)},
        {"pgdn", combo(0x22)},
        {"Ctrl+bksp", combo(0x08, false, true)},
        {"alt+num *", combo(0x6A, false, false, true)},
        {"Num Del", combo(0x6E)},
        {"Caps Lock", combo(0x14)},
        {"Ctrl+;", combo(0xBA, false, true)},
        {"Alt+-", combo(0xBD, false, false, true)},
        {"Shift+\\", combo(0xDC, true)},
        // A prefix said twice is taken off twice.
        {"Alt+Alt+S", combo('S', false, false, true)},
        // The keypad digits share their names with the digit row; reading gives the row.
        {"Alt+7", combo('7', false, false, true)},
        {"0", combo('0')},
        // Names shared with the prefixes: what remains after the prefixes is the key.
        {"Alt+Shift", combo(0x10, false, false, true)},
        {"Ctrl", combo(0x11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readShortcutText(QString::fromLatin1(c.text)), c.shortcut);
    }
}

// Reading is all or nothing: modifiers already recognised are dropped when the rest is no key
// name, so Alt+ gives the empty combination and not a bare Alt. Spaces are not trimmed, and a
// trailing plus spoils an otherwise good text.
TEST(ShortcutText, TextWithoutAKeyNameReadsAsTheEmptyCombination)
{
    const char* cases[] = {
        "",       "Alt+",   "Shift+Ctrl+Alt+", "^",        "Alt+Foo",   "Alt+S+",
        " Alt+S", "Alt+S ", "Alt + S",         "Win+S",    "Alt+F25",   "Alt+F0",
        "Meta+S", "Ctrl-S", "Alt+SS",          "Shift+-+", "Alt+Num 0", "Alt+Backspace",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const Shortcut read = readShortcutText(QString::fromLatin1(text));
        EXPECT_EQ(read, Shortcut{});
        EXPECT_TRUE(read.isEmpty());
    }
}

TEST(ShortcutText, EveryNamedKeyReadsBackFromItsWrittenForm)
{
    // Keypad codes fold onto the digit row: 0x65 becomes 0x65 - 0x60 + '0', which is '5'. Any
    // other two codes sharing a name would fail here, because one text can only read back as one
    // key.
    for (quint32 key = 0x08; key <= 0xFF; ++key) {
        const QString name = keyName(key);
        // Unnamed keys write an empty text, which cannot read back as the key.
        if (name.isEmpty())
            continue;
        // Keypad digits come back as the digit row, the one case of a shared name.
        const quint32 expected = (key >= 0x60 && key <= 0x69) ? key - 0x60 + '0' : key;
        for (const Shortcut& shortcut : {combo(key), combo(key, true, true, true),
                                         combo(key, false, true), combo(key, true, false, true)}) {
            SCOPED_TRACE(::testing::PrintToString(shortcut));
            const Shortcut read = readShortcutText(writeShortcutText(shortcut));
            EXPECT_EQ(read, combo(expected, shortcut.shift, shortcut.ctrl, shortcut.alt));
            // Compared with the first reading, not the expected value, so this checks only that
            // case makes no difference.
            EXPECT_EQ(readShortcutText(writeShortcutText(shortcut).toLower()), read);
        }
    }
}

// Alt is 1, Ctrl is 2 and Shift is 4, and the bits add up: Shift with Alt gives 5. This order is
// the reverse of the written one. The last row shows that the key plays no part, since key 0 still
// yields 4 + 2 = 6 although it would write no text.
TEST(ShortcutText, ModifierBitsForTheHotkeyRegistration)
{
    const struct
    {
        Shortcut shortcut;
        quint32 bits;
    } cases[] = {
        {combo('S'), 0},
        {combo('S', false, false, true), 1},
        {combo('S', false, true), 2},
        {combo('S', true), 4},
        {combo('S', true, true, true), 7},
        {combo('S', true, false, true), 5},
        {combo(0, true, true), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shortcut));
        EXPECT_EQ(hotKeyModifiers(c.shortcut), c.bits);
    }
}

} // namespace shortcut_text_test
