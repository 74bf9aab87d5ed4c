/*
 * Reads and writes settings through a SettingsKey, adding the rules for kinds, defaults and
 * password protection. The reader switches on the kind found in the store: text and number use the
 * default for a missing value and throw for a kind they cannot read, while a password gives an
 * empty result in both cases. The writer stores numbers as decimal text and throws when a write is
 * refused. Both classes keep references, so the key and the protection object must outlive them.
 */
#include "settings/StoredSettings.h"

#include "settings/DecimalText.h"
#include "settings/PasswordEncoding.h"
#include "shell/Failure.h"

#include <limits>
#include <optional>

using platform::ValueKind;

namespace {

// Being noreturn, it can end the value-returning readers without a return statement after it.
[[noreturn]] void invalidType(const QString& name)
{
    throw Failure(QStringLiteral("Invalid data type for '%1'").arg(name));
}

[[noreturn]] void refused(const QString& name)
{
    throw Failure(QStringLiteral("Failed to set data for '%1'").arg(name));
}

// A number outside 16 bits reads as the default, like any other text that is no number.
std::optional<qint16> smallDecimal(const QString& text)
{
    const std::optional<int> value = decimalNumber(text);
    // The range is checked before the cast, which would otherwise turn 40000 into -25536. An empty
    // optional is caught first, so it is never dereferenced.
    if (!value || *value < std::numeric_limits<qint16>::min() ||
        *value > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return static_cast<qint16>(*value);
}

} // namespace

SettingsReader::SettingsReader(const platform::SettingsKey& key, platform::DataProtection& p)
    : key_(key), protection_(p)
{
}

QString SettingsReader::text(const QString& section, const QString& name,
                             const QString& fallback) const
{
    const platform::StoredValue value = key_.read(section, name);
    switch (value.kind) {
    case ValueKind::Missing:
        return fallback;
    case ValueKind::Text:
        return value.text;
    case ValueKind::Binary:
    case ValueKind::Other:
        break;
    }
    invalidType(name);
}

qint16 SettingsReader::number(const QString& section, const QString& name, qint16 fallback) const
{
    const platform::StoredValue value = key_.read(section, name);
    switch (value.kind) {
    case ValueKind::Missing:
        return fallback;
    case ValueKind::Text:
        return smallDecimal(value.text).value_or(fallback);
    case ValueKind::Binary:
    case ValueKind::Other:
        break;
    }
    invalidType(name);
}

QString SettingsReader::password(const QString& section, const QString& name,
                                 bool legacyEncoded) const
{
    return openPassword(section, name, legacyEncoded).plain;
}

SettingsReader::Password SettingsReader::openPassword(const QString& section, const QString& name,
                                                      bool legacyEncoded) const
{
    const platform::StoredValue value = key_.read(section, name);
    switch (value.kind) {
    case ValueKind::Binary: {
        const platform::OpenResult opened = protection_.open(value.bytes);
        // The problem travels with the empty text, so a caller can tell an unreadable password
        // from one that is really empty.
        if (!opened.plain)
            return {QString(), opened.problem};
        // UTF-8 matches the toUtf8 in SettingsWriter::password; the two must change together.
        return {QString::fromUtf8(*opened.plain), platform::KeyProblem::None};
    }
    case ValueKind::Text:
        if (value.text.isEmpty())
            return {};
        // The older encoded form holds one byte per character of the password.
        return {legacyEncoded ? QString::fromLatin1(DecodePassword(value.text)) : value.text,
                platform::KeyProblem::None};
    case ValueKind::Missing:
    case ValueKind::Other:
        break;
    }
    return {};
}

SettingsWriter::SettingsWriter(platform::SettingsKey& key, platform::DataProtection& p)
    : key_(key), protection_(p)
{
}

void SettingsWriter::text(const QString& section, const QString& name, const QString& value)
{
    if (!key_.writeText(section, name, value))
        refused(name);
}

void SettingsWriter::number(const QString& section, const QString& name, int value)
{
    text(section, name, QString::number(value));
}

void SettingsWriter::password(const QString& section, const QString& name, const QString& value)
{
    // Stored as text, an empty password is read back by the Text case of openPassword without any
    // unprotecting.
    if (value.isEmpty()) {
        text(section, name, value);
        return;
    }
    const std::optional<QByteArray> sealed = protection_.protect(value.toUtf8());
    // When protecting fails nothing is written, and the caller gets the same failure as for a
    // refused write; the password is not stored as plain text instead.
    if (!sealed || !key_.writeBinary(section, name, *sealed))
        refused(name);
}
