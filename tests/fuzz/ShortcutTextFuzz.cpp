// Reads arbitrary text as a combination. Whatever it reads must write as a text that reads
// back to the same combination, and every combination of a named key survives write and read.
#include "shell/ShortcutText.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const Shortcut read = readShortcutText(text);
    if (!read.isEmpty()) {
        check(read.key >= 0x08 && read.key <= 0xFF);
        const QString written = writeShortcutText(read);
        check(!written.isEmpty());
        check(readShortcutText(written) == read);
    }

    // The first bytes as a combination of their own, the way the options window writes one.
    if (size >= 2) {
        const Shortcut made{data[0], (data[1] & 1) != 0, (data[1] & 2) != 0, (data[1] & 4) != 0};
        const QString written = writeShortcutText(made);
        check(written.isEmpty() == keyName(made.key).isEmpty());
        if (!written.isEmpty()) {
            const Shortcut back = readShortcutText(written);
            // The keypad digits share their names with the digit row and read as that.
            const bool keypadDigit = made.key >= 0x60 && made.key <= 0x69;
            Shortcut expected = made;
            if (keypadDigit)
                expected.key = '0' + (made.key - 0x60);
            check(back == expected);
        }
    }
    return 0;
}
