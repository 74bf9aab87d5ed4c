#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Kind of a stored value, as the store reports it.
enum class ValueKind { Missing, Text, Binary, Other };

struct StoredValue
{
    ValueKind kind = ValueKind::Missing;
    QString text;     // ValueKind::Text
    QByteArray bytes; // ValueKind::Binary
};

// One value to write; no value removes it.
struct ValueChange
{
    QString section;
    QString name;
    std::optional<StoredValue> value;
};

// A store larger than this is no settings file; it is set aside like an unreadable one. A write
// that would make the store larger is refused, so the store never sets aside its own file.
inline constexpr qint64 settingsFileLimit = 1024 * 1024;

// A line of the store that could not be read. It is kept exactly as it is through every write.
struct UnreadLine
{
    int number = 0; // from 1
    QString text;   // for messages; bytes that are no UTF-8 show as replacement characters
};

// The program's settings key of the current user, opened (and created when missing).
// Section and value names are compared without regard to case.
class SettingsKey
{
public:
    virtual ~SettingsKey() = default;

    virtual StoredValue read(const QString& section, const QString& name) const = 0;
    // Each write is durable when it returns true; a crash never leaves a torn store.
    virtual bool writeText(const QString& section, const QString& name, const QString& text) = 0;
    virtual bool writeBinary(const QString& section, const QString& name,
                             const QByteArray& bytes) = 0;
    virtual bool remove(const QString& section, const QString& name) = 0;
    // All changes at once, with one replace of the store: either all of them are stored or
    // none is. On failure lastError() gives the system's reason.
    virtual bool writeAll(const std::vector<ValueChange>& changes) = 0;
    virtual QString lastError() const = 0;

    // When the store could not be read at all, it was moved aside to this path before
    // anything else happened; empty otherwise. setAsideReason() says why.
    virtual QString setAsidePath() const = 0;
    virtual QString setAsideReason() const = 0;
    // When the system refused to read the store, its reason: the file is left as it is and
    // every write is refused. Empty otherwise.
    virtual QString unreadableReason() const = 0;
    // The lines that were not understood when the store was opened, in file order.
    virtual std::vector<UnreadLine> unreadLines() const = 0;
    // The file is still the one this key read or last wrote, so what it holds is current.
    virtual bool unchangedOnDisk() const = 0;
};

// Opens the store named `application` of the current user, creating it when missing.
std::unique_ptr<SettingsKey> openSettingsKey(const QString& application);

// The file that holds the store (for messages and tests).
QString settingsFilePath(const QString& application);

// A text value an administrator set for every user of the machine: on Linux the first
// settings.ini of `application` under $XDG_CONFIG_DIRS (/etc/xdg by default) that holds it, in
// the user's file's form. Empty when none does; an unreadable file counts as none.
QString machineSetting(const QString& application, const QString& section, const QString& name);

} // namespace platform
