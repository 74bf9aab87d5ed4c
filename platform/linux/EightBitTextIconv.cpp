#include "platform/EightBitText.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace platform {

namespace {

bool isUtf8(const QByteArray& encoding)
{
    const QByteArray e = encoding.toUpper();
    return e == "UTF-8" || e == "UTF8";
}

// One conversion descriptor, closed when it goes.
class Converter
{
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as (iconv_t)-1.
    bool valid() const
    {
        return cd_ != reinterpret_cast<iconv_t>(-1);
    } // NOLINT(performance-no-int-to-ptr)

    // Converts as much as it can; stops at the first sequence it cannot convert.
    // Gives false when it stopped early, with `in` pointing there.
    bool convert(char*& in, size_t& inLeft, QByteArray& out)
    {
        char buffer[4096];
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            const size_t r = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
            out.append(buffer, static_cast<qsizetype>(dst - buffer));
            if (r == static_cast<size_t>(-1) && errno != E2BIG)
                return false;
        }
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft); // shift back to the initial state
        out.append(buffer, static_cast<qsizetype>(dst - buffer));
        return true;
    }

private:
    iconv_t cd_;
};

} // namespace

QByteArray systemEightBitEncoding()
{
    // The locale the user chose, not the process's current one: Qt switches LC_CTYPE to a
    // UTF-8 locale at start.
    const locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return QByteArrayLiteral("ANSI_X3.4-1968");
    QByteArray name(nl_langinfo_l(CODESET, loc));
    freelocale(loc);
    return name;
}

QByteArray toEightBit(const QString& text, const QByteArray& encoding)
{
    if (isUtf8(encoding))
        return text.toUtf8();
    Converter cd(encoding.constData(), "UTF-8");
    if (!cd.valid())
        return text.toUtf8();
    QByteArray out;
    // Character by character on failure, so one that does not fit becomes a single "?".
    QByteArray utf8 = text.toUtf8();
    char* in = utf8.data();
    size_t left = static_cast<size_t>(utf8.size());
    while (!cd.convert(in, left, out)) {
        out.append('?');
        // Skip the whole UTF-8 sequence of the character that did not fit.
        do {
            ++in;
            --left;
        } while (left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
    return out;
}

QByteArray toEightBit(const QString& text)
{
    return toEightBit(text, systemEightBitEncoding());
}

QString fromEightBit(const QByteArray& bytes, const QByteArray& encoding)
{
    if (isUtf8(encoding))
        return QString::fromUtf8(bytes);
    Converter cd("UTF-8", encoding.constData());
    if (!cd.valid())
        return QString::fromUtf8(bytes);
    QByteArray out;
    QByteArray copy = bytes;
    char* in = copy.data();
    size_t left = static_cast<size_t>(copy.size());
    while (!cd.convert(in, left, out)) {
        out.append("\xEF\xBF\xBD");
        ++in;
        --left;
    }
    return QString::fromUtf8(out);
}

QString fromEightBit(const QByteArray& bytes)
{
    return fromEightBit(bytes, systemEightBitEncoding());
}

} // namespace platform
