#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The system's 8-bit text encoding: on Linux the character set of the user's locale
// (LC_ALL, LC_CTYPE, LANG), read from the environment at each call. Qt itself always
// works in UTF-8, so this does not follow QString::toLocal8Bit.
QByteArray systemEightBitEncoding();

// Text to bytes in the named encoding (an iconv name such as "ISO-8859-1"); a character the
// encoding cannot hold becomes "?". An unknown encoding name gives UTF-8.
QByteArray toEightBit(const QString& text, const QByteArray& encoding);
QByteArray toEightBit(const QString& text);

// Bytes in the named encoding to text; a byte sequence the encoding does not know becomes
// U+FFFD. An unknown encoding name reads the bytes as UTF-8.
QString fromEightBit(const QByteArray& bytes, const QByteArray& encoding);
QString fromEightBit(const QByteArray& bytes);

} // namespace platform
