#include "platform/SettingsStore.h"
#include "platform/windows/WindowsText.h"

#include <windows.h>

#include <optional>
#include <utility>
#include <vector>

// The store is the registry key HKEY_CURRENT_USER\Software\<application>, one subkey per
// section. Text is REG_SZ, bytes REG_BINARY; a value of any other type reads as
// ValueKind::Other and is left exactly as it is, as the settings file keeps a line it cannot
// read. The registry replaces each value whole, so no write leaves a torn value behind.

namespace platform {
namespace {

// A registry key handle that closes itself.
class Key
{
public:
    Key() = default;
    explicit Key(HKEY key) : key_(key) {}
    ~Key()
    {
        if (key_)
            RegCloseKey(key_);
    }
    Key(Key&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    Key& operator=(Key&& other) noexcept
    {
        std::swap(key_, other.key_);
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

QString keyPath(const QString& application)
{
    return QStringLiteral("Software\\") + application;
}

// Reads one value with its type. ERROR_FILE_NOT_FOUND gives ValueKind::Missing.
LSTATUS readValue(HKEY key, const QString& name, StoredValue& out)
{
    const std::wstring wname = windows::wide(name);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            out = StoredValue{};
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS)
            return status;
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        status = RegQueryValueExW(key, wname.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA)
            continue; // it grew in between
        if (status != ERROR_SUCCESS)
            return status;
        data.truncate(static_cast<qsizetype>(size));
        out = StoredValue{};
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            QString text = QString::fromWCharArray(
                reinterpret_cast<const wchar_t*>(data.constData()), data.size() / 2);
            // The terminating NUL (or several) is the registry's, not the text's.
            while (text.endsWith(QChar(0)))
                text.chop(1);
            out.kind = ValueKind::Text;
            out.text = text;
        } else if (type == REG_BINARY) {
            out.kind = ValueKind::Binary;
            out.bytes = data;
        } else {
            out.kind = ValueKind::Other;
        }
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

class RegistryKey final : public SettingsKey
{
public:
    explicit RegistryKey(const QString& application) : path_(keyPath(application))
    {
        const std::wstring wpath = windows::wide(path_);
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, nullptr, 0,
                                         KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            root_ = Key(key);
            return;
        }
        // Read what can be read; every write is refused.
        unreadable_ = windows::systemMessage(status);
        if (RegOpenKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
            root_ = Key(key);
        writable_ = false;
    }

    StoredValue read(const QString& section, const QString& name) const override
    {
        StoredValue value;
        const Key sub = openSection(section, false);
        if (!sub)
            return value;
        if (readValue(sub.get(), name, value) != ERROR_SUCCESS)
            value.kind = ValueKind::Other; // there, but not ours to read: kept, never written over
        return value;
    }

    bool writeText(const QString& section, const QString& name, const QString& text) override
    {
        return apply({section, name, StoredValue{ValueKind::Text, text, {}}});
    }

    bool writeBinary(const QString& section, const QString& name, const QByteArray& bytes) override
    {
        return apply({section, name, StoredValue{ValueKind::Binary, {}, bytes}});
    }

    bool remove(const QString& section, const QString& name) override
    {
        return apply({section, name, std::nullopt});
    }

    // The registry has no transaction that Wine and every Windows offer alike: the changes are
    // made one by one, and on a refusal those already made are put back as they were.
    bool writeAll(const std::vector<ValueChange>& changes) override
    {
        std::vector<ValueChange> before;
        before.reserve(changes.size());
        for (const ValueChange& change : changes) {
            StoredValue old = read(change.section, change.name);
            if (old.kind == ValueKind::Other) {
                error_ = QStringLiteral("the value \"%1\" in %2\\%3 is of a type this program "
                                        "does not write over")
                             .arg(change.name, path_, change.section);
                return false;
            }
            std::optional<StoredValue> previous;
            if (old.kind != ValueKind::Missing)
                previous = std::move(old);
            before.push_back(ValueChange{change.section, change.name, std::move(previous)});
        }
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (apply(changes[i]))
                continue;
            const QString reason = error_;
            for (std::size_t j = i; j-- > 0;)
                apply(before[j]);
            error_ = reason;
            return false;
        }
        return true;
    }

    QString lastError() const override { return error_; }
    QString setAsidePath() const override { return {}; }
    QString setAsideReason() const override { return {}; }
    QString unreadableReason() const override { return unreadable_; }
    std::vector<UnreadLine> unreadLines() const override { return {}; }
    // Every read goes to the registry itself, so what this key shows is always current.
    bool unchangedOnDisk() const override { return true; }

private:
    Key openSection(const QString& section, bool create, LSTATUS* answer = nullptr) const
    {
        if (!root_)
            return {};
        const std::wstring wsection = windows::wide(section);
        HKEY key = nullptr;
        LSTATUS status;
        if (create)
            status = RegCreateKeyExW(root_.get(), wsection.c_str(), 0, nullptr, 0,
                                     KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
        else
            status = RegOpenKeyExW(root_.get(), wsection.c_str(), 0,
                                   writable_ ? KEY_READ | KEY_WRITE : KEY_READ, &key);
        if (answer)
            *answer = status;
        if (status != ERROR_SUCCESS) {
            error_ = windows::systemMessage(status);
            return {};
        }
        return Key(key);
    }

    bool apply(const ValueChange& change)
    {
        if (!writable_ || !root_) {
            error_ = unreadable_.isEmpty() ? QStringLiteral("the registry key is not open")
                                           : unreadable_;
            return false;
        }
        // A removal does not create the section it removes from.
        LSTATUS opened = ERROR_SUCCESS;
        const Key sub = openSection(change.section, change.value.has_value(), &opened);
        if (!sub)
            return !change.value && opened == ERROR_FILE_NOT_FOUND;
        const std::wstring wname = windows::wide(change.name);
        LSTATUS status;
        if (!change.value) {
            status = RegDeleteValueW(sub.get(), wname.c_str());
            if (status == ERROR_FILE_NOT_FOUND)
                status = ERROR_SUCCESS;
        } else if (change.value->kind == ValueKind::Binary) {
            const QByteArray& bytes = change.value->bytes;
            status = RegSetValueExW(sub.get(), wname.c_str(), 0, REG_BINARY,
                                    reinterpret_cast<const BYTE*>(bytes.constData()),
                                    static_cast<DWORD>(bytes.size()));
        } else {
            const std::wstring text = windows::wide(change.value->text);
            status = RegSetValueExW(sub.get(), wname.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
        if (status != ERROR_SUCCESS) {
            error_ = windows::systemMessage(status);
            return false;
        }
        return true;
    }

    QString path_;
    Key root_;
    bool writable_ = true;
    QString unreadable_;
    mutable QString error_;
};

} // namespace

std::unique_ptr<SettingsKey> openSettingsKey(const QString& application)
{
    return std::make_unique<RegistryKey>(application);
}

QString settingsFilePath(const QString& application)
{
    return QStringLiteral("HKEY_CURRENT_USER\\") + keyPath(application);
}

// The administrator's value for every user: the same layout under HKEY_LOCAL_MACHINE, read only.
QString machineSetting(const QString& application, const QString& section, const QString& name)
{
    HKEY opened = nullptr;
    const std::wstring path = windows::wide(keyPath(application) + QLatin1Char('\\') + section);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return {};
    const Key key(opened);
    StoredValue value;
    if (readValue(key.get(), name, value) != ERROR_SUCCESS || value.kind != ValueKind::Text)
        return {};
    return value.text;
}

} // namespace platform
