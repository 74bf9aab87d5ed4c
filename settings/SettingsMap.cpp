/*
 * Holds a setting as a small tagged value and keeps such values in a hash under lower-case names.
 * The factories set the kind and the one member that belongs to it; the readers switch on the kind
 * and convert. get returns an Empty value for an unknown name, so contains is the way to tell an
 * absent entry from an empty one.
 */
#include "settings/SettingsMap.h"

#include "settings/DecimalText.h"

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

QString SettingsValue::text() const
{
    switch (kind_) {
    case Kind::Empty:
        return {};
    case Kind::Text:
        return text_;
    case Kind::Number:
        return QString::number(number_);
    case Kind::Flag:
        return flag_ ? QStringLiteral("1") : QStringLiteral("0");
    }
    return {};
}

int SettingsValue::number() const
{
    switch (kind_) {
    case Kind::Empty:
        return 0;
    case Kind::Text:
        return decimalNumber(text_).value_or(0);
    case Kind::Number:
        return number_;
    case Kind::Flag:
        return flag_ ? 1 : 0;
    }
    return 0;
}

bool SettingsValue::isOn() const
{
    // The text "1" therefore counts as on, while the number 2 or the text "yes" does not.
    return *this == 1;
}

bool SettingsValue::operator==(int number) const
{
    // A text that is not a number equals no number, not even 0.
    if (kind_ == Kind::Text)
        return decimalNumber(text_) == number;
    // Empty equals 0 here, and a flag that is on equals 1.
    return this->number() == number;
}

SettingsValue SettingsMap::get(const QString& name) const
{
    return values_.value(name.toLower());
}

void SettingsMap::set(const QString& name, const SettingsValue& value)
{
    values_.insert(name.toLower(), value);
}

bool SettingsMap::contains(const QString& name) const
{
    return values_.contains(name.toLower());
}
