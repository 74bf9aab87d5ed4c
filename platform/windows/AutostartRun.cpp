#include "platform/Autostart.h"
#include "platform/windows/WindowsText.h"

#include <QDir>

#include <windows.h>

#include <vector>

// The entry is a REG_SZ value under the current user's Run key: the quoted program path, then
// the arguments. Windows splits that line by its own command-line rules, which have no escape
// for a double quote inside quotes, so an argument or path holding one cannot be written.

namespace platform {
namespace {

const wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// An argument as the command-line rules read it back: quoted when it holds a blank.
QString quoted(const QString& argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')))
        return argument;
    return QLatin1Char('"') + argument + QLatin1Char('"');
}

} // namespace

AutostartWrite writeAutostartEntry(const QString& name, const QString& program,
                                   const QStringList& arguments, QString* reason)
{
    if (program.contains(QLatin1Char('"')) || program.contains(QChar(0xFFFD)) || program.isEmpty())
        return AutostartWrite::Unfit;
    QString line = QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
    for (const QString& argument : arguments) {
        if (argument.contains(QLatin1Char('"')) || argument.endsWith(QLatin1Char('\\')))
            return AutostartWrite::Unfit;
        line += QLatin1Char(' ') + quoted(argument);
    }
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring text = windows::wide(line);
        const std::wstring wname = windows::wide(name);
        status = RegSetValueExW(key, wname.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        if (reason)
            *reason = windows::systemMessage(status);
        return AutostartWrite::Refused;
    }
    return AutostartWrite::Written;
}

bool removeAutostartEntry(const QString& name, QString* reason)
{
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status == ERROR_SUCCESS) {
        const std::wstring wname = windows::wide(name);
        status = RegDeleteValueW(key, wname.c_str());
        RegCloseKey(key);
    }
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
        return true;
    if (reason)
        *reason = windows::systemMessage(status);
    return false;
}

QString runningProgramPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

QString autostartEntryPath(const QString& name)
{
    return QStringLiteral(
               "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\") +
           name;
}

QString autostartCaption()
{
    return QStringLiteral("Start with Windows");
}

} // namespace platform
