#include "settings/SettingsMap.h"

SettingsValue SettingsValue::fromText(const QString& text)
{
    SettingsValue v;
    v.kind_ = Kind::Text;
    v.text_ = text;
    return v;
}
SettingsValue SettingsValue::fromNumber(qint16 number)
{
    SettingsValue v;
    v.kind_ = Kind::Number;
    v.number_ = number;
    return v;
}
SettingsValue SettingsValue::fromFlag(bool on)
{
    SettingsValue v;
    v.kind_ = Kind::Flag;
    v.flag_ = on;
    return v;
}
QString SettingsValue::text() const { return {}; }
int SettingsValue::number() const { return 0; }
bool SettingsValue::isOn() const { return false; }
bool SettingsValue::operator==(int) const { return false; }
SettingsValue SettingsMap::get(const QString&) const { return {}; }
void SettingsMap::set(const QString&, const SettingsValue&) {}
bool SettingsMap::contains(const QString&) const { return false; }
