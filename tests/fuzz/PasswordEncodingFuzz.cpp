// Decodes arbitrary text in the older password form, and encodes arbitrary bytes. Encoding is
// exactly undone by decoding, and decoding never reads outside the symbol table.
#include "settings/PasswordEncoding.h"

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString encoded = EncodePassword(bytes);
    check(encoded.size() == (bytes.size() * 8 + 5) / 6);
    for (const QChar c : encoded)
        check(c.unicode() < 0x80 &&
              PasswordAlphabet.find(char(c.unicode())) != std::string_view::npos);
    check(DecodePassword(encoded) == bytes);

    // Arbitrary text, read both as UTF-8 and as Latin-1 so every code unit below 256 occurs.
    for (const QString& text : {QString::fromUtf8(bytes), QString::fromLatin1(bytes)}) {
        const QByteArray decoded = DecodePassword(text);
        check(decoded.size() <= text.size() * 6 / 8);
        // Whatever was decoded encodes to a prefix of the text it came from.
        check(text.startsWith(EncodePassword(decoded).left(decoded.size() * 8 / 6)));
        check(DecodePassword(EncodePassword(decoded)) == decoded);
    }
    return 0;
}
