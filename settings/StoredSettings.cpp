#include "settings/StoredSettings.h"

#include "settings/PasswordEncoding.h"
#include "shell/Failure.h"

#include <optional>

using platform::ValueKind;

namespace {

[[noreturn]] void invalidType(const QString& name)
{
    throw Failure(QStringLiteral("Invalid data type for '%1'").arg(name));
}

[[noreturn]] void refused(const QString& name)
{
    throw Failure(QStringLiteral("Failed to set data for '%1'").arg(name));
}

// Only plain digits with an optional minus sign count; anything else reads as the default.
std::optional<qint16> smallDecimal(const QString& text)
{
    const qsizetype start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const short value = text.toShort(&ok, 10);
    return ok ? std::optional<qint16>(value) : std::nullopt;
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
    const platform::StoredValue value = key_.read(section, name);
    switch (value.kind) {
    case ValueKind::Binary: {
        const std::optional<QByteArray> plain = protection_.unprotect(value.bytes);
        return plain ? QString::fromUtf8(*plain) : QString();
    }
    case ValueKind::Text:
        if (value.text.isEmpty())
            return {};
        // The older encoded form holds one byte per character of the password.
        return legacyEncoded ? QString::fromLatin1(DecodePassword(value.text)) : value.text;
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
    if (value.isEmpty()) {
        text(section, name, value);
        return;
    }
    const std::optional<QByteArray> sealed = protection_.protect(value.toUtf8());
    if (!sealed || !key_.writeBinary(section, name, *sealed))
        refused(name);
}
