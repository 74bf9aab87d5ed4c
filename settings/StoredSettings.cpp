#include "settings/StoredSettings.h"

SettingsReader::SettingsReader(const platform::SettingsKey& key, platform::DataProtection& p)
    : key_(key), protection_(p)
{
}
QString SettingsReader::text(const QString&, const QString&, const QString& f) const { return f; }
qint16 SettingsReader::number(const QString&, const QString&, qint16 f) const { return f; }
QString SettingsReader::password(const QString&, const QString&, bool) const { return {}; }

SettingsWriter::SettingsWriter(platform::SettingsKey& key, platform::DataProtection& p)
    : key_(key), protection_(p)
{
}
void SettingsWriter::text(const QString&, const QString&, const QString&) {}
void SettingsWriter::number(const QString&, const QString&, int) {}
void SettingsWriter::password(const QString&, const QString&, const QString&) {}
