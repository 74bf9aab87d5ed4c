#pragma once

#include <QByteArray>
#include <QString>

// The bytes a password stands for: its Latin-1 bytes when every character fits Latin-1, else
// its bytes in the system's 8-bit encoding. A password is held as text; an older stored one
// comes back from its bytes as Latin-1, and a save stores the text again, so the digest must
// be a function of the text alone that gives those same bytes back.
QByteArray passwordBytes(const QString& password);

// MD5 (RFC 1321) of the bytes as 32 upper-case hexadecimal digits.
QByteArray md5Digest(const QByteArray& bytes);

// What the upload and the account check send as "pass".
QString PasswordDigest(const QString& password);
