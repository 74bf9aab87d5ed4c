#pragma once

#include <QString>

#include <span>

// How a stored value is read, written and shown.
enum class StoredKind {
    Text,            // text, shown in a text field
    Password,        // protected form (an older text form is the password itself)
    EncodedPassword, // protected form (an older text form is EncodePassword's)
    Shortcut,        // ShortcutText of the key combination field
    Number,          // "1"/"0" from a check box, read as a 16-bit number
    Flag,            // "1"/"0" from a check box, on only when the stored number is 1
};

enum class WriteRule {
    Always,
    WhenNotEmpty, // an empty field leaves the stored value, unless the user emptied it
};

// One stored value: where it lives, what kind it is, its default and the control that shows it.
struct StoredSetting
{
    const char* section;
    const char* name;
    StoredKind kind;
    qint16 fallback; // numbers and flags
    WriteRule rule;
    const char* control; // object name of the control in the options window
    bool inMap;          // kept in SettingsMap
};

// Every stored value, in the order in which a load reads them.
std::span<const StoredSetting> storedSettings();
// The entry of `name` (compared without regard to case); null when there is none.
const StoredSetting* storedSetting(const QString& name);
