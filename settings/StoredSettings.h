#pragma once

#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"

#include <QString>

// Reading and writing the settings store with the program's rules for kinds and defaults.
// Errors are thrown as Failure with the texts "Invalid data type for '%s'" and
// "Failed to set data for '%s'".
class SettingsReader
{
public:
    SettingsReader(const platform::SettingsKey& key, platform::DataProtection& protection);

    // A text value; absent gives `fallback`; any kind other than text throws.
    QString text(const QString& section, const QString& name, const QString& fallback = {}) const;
    // A decimal text as a 16-bit number; absent or not decimal gives `fallback`.
    qint16 number(const QString& section, const QString& name, qint16 fallback) const;
    // A password: a protected (binary) value is opened (empty when it cannot be); a text value
    // is the older form, decoded with DecodePassword when `legacyEncoded`, else taken as is.
    QString password(const QString& section, const QString& name, bool legacyEncoded) const;
    // The same, saying why a protected value could not be opened.
    struct Password
    {
        QString plain;
        platform::KeyProblem problem = platform::KeyProblem::None;
    };
    Password openPassword(const QString& section, const QString& name, bool legacyEncoded) const;

private:
    const platform::SettingsKey& key_;
    platform::DataProtection& protection_;
};

class SettingsWriter
{
public:
    SettingsWriter(platform::SettingsKey& key, platform::DataProtection& protection);

    void text(const QString& section, const QString& name, const QString& value);
    void number(const QString& section, const QString& name, int value);
    // Writes the protected form; an empty password is written as an empty text.
    void password(const QString& section, const QString& name, const QString& value);

private:
    platform::SettingsKey& key_;
    platform::DataProtection& protection_;
};
