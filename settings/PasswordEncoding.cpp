#include "settings/PasswordEncoding.h"

// Changing this table makes every text stored with the old one unreadable.
const std::string_view PasswordAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+-";

QString EncodePassword(const QByteArray& password)
{
    QString result;
    result.reserve((password.size() * 8 + 5) / 6);
    unsigned acc = 0;
    int n = 0;
    for (const char c : password) {
        acc = acc * 256 + static_cast<unsigned char>(c);
        n += 8;
        while (n >= 6) {
            n -= 6;
            result.append(QLatin1Char(PasswordAlphabet[acc >> n]));
            acc &= (1u << n) - 1;
        }
    }
    if (n > 0)
        result.append(QLatin1Char(PasswordAlphabet[acc << (6 - n)]));
    return result;
}

QByteArray DecodePassword(const QString& text)
{
    QByteArray result;
    unsigned acc = 0;
    int n = 0;
    for (const QChar c : text) {
        // A non-ASCII character can never be a symbol; find() would otherwise see its low byte.
        const auto v = c.unicode() < 0x80 ? PasswordAlphabet.find(static_cast<char>(c.unicode()))
                                          : std::string_view::npos;
        if (v == std::string_view::npos)
            break;
        acc = acc * 64 + static_cast<unsigned>(v);
        n += 6;
        if (n >= 8) {
            n -= 8;
            result.append(static_cast<char>((acc >> n) & 0xff));
            acc &= (1u << n) - 1;
        }
    }
    return result;
}
