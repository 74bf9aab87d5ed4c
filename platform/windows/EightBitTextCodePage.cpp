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
    // The names other systems give the code pages (iconv's among them).
    static const struct
    {
        const char* name;
        UINT page;
    } named[] = {
        {"US-ASCII", 20127}, {"ASCII", 20127},   {"ANSI_X3.4-1968", 20127}, {"LATIN1", 28591},
        {"KOI8-R", 20866},   {"KOI8-U", 21866},  {"EUC-JP", 20932},         {"SHIFT_JIS", 932},
        {"SJIS", 932},       {"GBK", 936},       {"GB2312", 936},           {"BIG5", 950},
        {"EUC-KR", 51949},   {"UTF-16LE", 1200}, {"UTF-16BE", 1201},
    };
    for (const auto& n : named) {
        if (e == n.name)
            return n.page;
    }
    // ISO-8859-1 to -16 are the code pages 28591 to 28606.
    for (const char* prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-"}) {
        if (e.startsWith(prefix)) {
            bool ok = false;
            const uint part = e.mid(static_cast<qsizetype>(qstrlen(prefix))).toUInt(&ok);
            if (ok && part >= 1 && part <= 16 && IsValidCodePage(28590 + part))
                return 28590 + part;
        }
    }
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
    if (!page || *page == CP_UTF8 || *page == 1200 || *page == 1201 || text.isEmpty())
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
    if (!page || *page == CP_UTF8 || *page == 1200 || *page == 1201 || bytes.isEmpty())
        return QString::fromUtf8(bytes);
    // In a page of single bytes, a byte the page does not know alone becomes U+FFFD (some
    // pages hand such a byte back as NUL rather than refuse it).
    CPINFO info{};
    if (GetCPInfo(*page, &info) && info.MaxCharSize == 1) {
        QString out;
        out.reserve(bytes.size());
        for (const char byte : bytes) {
            wchar_t c = 0;
            const int n = MultiByteToWideChar(*page, MB_ERR_INVALID_CHARS, &byte, 1, &c, 1);
            out += n == 1 && (c != 0 || byte == 0) ? QChar(c) : QChar(QChar::ReplacementCharacter);
        }
        return out;
    }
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
