#include "platform/EightBitText.h"

#include <windows.h>

#include <optional>

// The system's 8-bit text is its ANSI code page (GetACP), named "CP" and the page's number;
// other names that say a code page ("windows-1252", "ISO-8859-1", "UTF-8") are understood too.

namespace platform {
namespace {

std::optional<UINT> codePage(const QByteArray& encoding)
{
    const QByteArray e = encoding.trimmed().toUpper();
    if (e == "UTF-8" || e == "UTF8")
        return CP_UTF8;
    if (e == "ISO-8859-1" || e == "LATIN1" || e == "ISO8859-1")
        return 28591;
    for (const char* prefix : {"CP", "WINDOWS-"}) {
        if (e.startsWith(prefix)) {
            bool ok = false;
            const uint page = e.mid(static_cast<qsizetype>(qstrlen(prefix))).toUInt(&ok);
            if (ok && IsValidCodePage(page))
                return page;
        }
    }
    return std::nullopt;
}

} // namespace

QByteArray systemEightBitEncoding()
{
    return "CP" + QByteArray::number(GetACP());
}

QByteArray toEightBit(const QString& text, const QByteArray& encoding)
{
    const std::optional<UINT> page = codePage(encoding);
    if (!page || *page == CP_UTF8 || text.isEmpty())
        return text.toUtf8();
    const auto* in = reinterpret_cast<const wchar_t*>(text.utf16());
    const int inLength = static_cast<int>(text.size());
    // No best fit: a character the page lacks becomes "?", never a look-alike.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int size = WideCharToMultiByte(*page, flags, in, inLength, nullptr, 0, "?", nullptr);
    if (size <= 0)
        return text.toUtf8();
    QByteArray out(size, Qt::Uninitialized);
    WideCharToMultiByte(*page, flags, in, inLength, out.data(), size, "?", nullptr);
    return out;
}

QByteArray toEightBit(const QString& text)
{
    return toEightBit(text, systemEightBitEncoding());
}

QString fromEightBit(const QByteArray& bytes, const QByteArray& encoding)
{
    const std::optional<UINT> page = codePage(encoding);
    if (!page || *page == CP_UTF8 || bytes.isEmpty())
        return QString::fromUtf8(bytes);
    const int inLength = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(*page, 0, bytes.constData(), inLength, nullptr, 0);
    if (size <= 0)
        return QString::fromUtf8(bytes);
    QString out(size, Qt::Uninitialized);
    MultiByteToWideChar(*page, 0, bytes.constData(), inLength,
                        reinterpret_cast<wchar_t*>(out.data()), size);
    return out;
}

QString fromEightBit(const QByteArray& bytes)
{
    return fromEightBit(bytes, systemEightBitEncoding());
}

} // namespace platform
