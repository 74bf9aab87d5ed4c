#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

// The 64 symbols of the older stored-password text form: digits, A-Z, a-z, two more.
extern const std::string_view PasswordAlphabet;

// Six bits of the password's bytes to a symbol, most significant first; no padding.
QString EncodePassword(const QByteArray& password);
// The exact inverse; stops at the first character outside the alphabet.
QByteArray DecodePassword(const QString& text);
