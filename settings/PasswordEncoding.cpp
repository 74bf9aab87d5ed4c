#include "settings/PasswordEncoding.h"

const std::string_view PasswordAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
QString EncodePassword(const QByteArray&) { return {}; }
QByteArray DecodePassword(const QString&) { return {}; }
