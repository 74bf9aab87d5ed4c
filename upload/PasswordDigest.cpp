/*
 * Turns a password into the text sent to the service: characters to bytes, bytes to MD5, digest to
 * upper-case hexadecimal.
 */
#include "upload/PasswordDigest.h"

#include "platform/EightBitText.h"

#include <QCryptographicHash>

QByteArray passwordBytes(const QString& password)
{
    for (const QChar c : password) {
        // One character above U+00FF switches the whole password to the system encoding.
        if (c.unicode() > 0xFF)
            return platform::toEightBit(password);
    }
    return password.toLatin1();
}

QByteArray md5Digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
}

QString PasswordDigest(const QString& password)
{
    return QString::fromLatin1(md5Digest(passwordBytes(password)));
}
