#pragma once

#include <QHash>
#include <QString>

// One stored setting as the program holds it: text, a 16-bit number or an on/off flag.
// An absent value is Empty: it reads as empty text and as the number 0.
class SettingsValue
{
public:
    enum class Kind { Empty, Text, Number, Flag };

    SettingsValue() = default;
    static SettingsValue fromText(const QString& text);
    static SettingsValue fromNumber(qint16 number);
    static SettingsValue fromFlag(bool on);

    Kind kind() const { return kind_; }
    // The value as text ("1"/"0" for a flag, decimal for a number).
    QString text() const;
    // The value as a number: a decimal text gives its number, anything else 0.
    int number() const;
    // A flag that is on, or a number / decimal text equal to 1.
    bool isOn() const;
    // A text that holds a decimal number compares equal to that number.
    bool operator==(int number) const;

private:
    Kind kind_ = Kind::Empty;
    QString text_;
    qint16 number_ = 0;
    bool flag_ = false;
};

// The dictionary of stored settings; names are compared without regard to case.
class SettingsMap
{
public:
    SettingsValue get(const QString& name) const;
    void set(const QString& name, const SettingsValue& value);
    bool contains(const QString& name) const;
    int size() const { return static_cast<int>(values_.size()); }

private:
    QHash<QString, SettingsValue> values_; // keyed by the lower-case name
};
