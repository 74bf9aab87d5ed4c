#include "platform/Autostart.h"

#include "platform/x11/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

// The entry is an XDG autostart desktop file. Its Exec line follows the desktop entry rules:
// an argument with reserved characters is double-quoted, and inside the quotes the double
// quote, backquote, dollar and backslash take a backslash; then the whole value gets the
// string escapes (backslash, line break) and every % is doubled so it is no field code.

namespace platform {
namespace {

QString quoteArgument(const QString& argument, bool always)
{
    static constexpr QStringView reserved = u" \t\n\"'\\><~|&;$*?#()`";
    bool needsQuotes = always || argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// String-level escapes of a desktop entry value.
QString escapeValue(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

// Splits a command line of the form "<program>" arg1 "arg 2" ... into its arguments.
// The program's closing quote is the first one that ends the word, so a program path may
// itself hold a double quote; in the arguments a quote groups blanks and \" is a quote.
QStringList splitCommandLine(const QString& commandLine)
{
    QStringList arguments;
    qsizetype i = 0;
    const qsizetype size = commandLine.size();
    if (commandLine.startsWith(QLatin1Char('"'))) {
        qsizetype close = 1;
        while (true) {
            close = commandLine.indexOf(QLatin1Char('"'), close);
            if (close < 0 || close + 1 == size || commandLine[close + 1].isSpace())
                break;
            ++close;
        }
        if (close < 0)
            close = size;
        arguments << commandLine.mid(1, close - 1);
        i = close + 1;
    }
    while (i < size) {
        while (i < size && commandLine[i].isSpace())
            ++i;
        if (i == size)
            break;
        QString argument;
        bool quoted = false;
        for (; i < size && (quoted || !commandLine[i].isSpace()); ++i) {
            const QChar c = commandLine[i];
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (quoted && c == QLatin1Char('\\') && i + 1 < size &&
                     commandLine[i + 1] == QLatin1Char('"'))
                argument += commandLine[++i];
            else
                argument += c;
        }
        arguments << argument;
    }
    return arguments;
}

QString execValue(const QString& commandLine)
{
    QStringList quoted;
    // The program is always quoted, as the command line gave it.
    for (const QString& argument : splitCommandLine(commandLine))
        quoted << quoteArgument(argument, quoted.isEmpty());
    return escapeValue(quoted.join(QLatin1Char(' ')))
        .replace(QLatin1Char('%'), QLatin1String("%%"));
}

bool validName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

bool writeAutostartEntry(const QString& name, const QString& commandLine)
{
    if (!validName(name))
        return false;
    const QString path = autostartEntryPath(name);
    const QString contents = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=%1\n"
                                            "Exec=%2\n"
                                            "Icon=%3\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(escapeValue(name), execValue(commandLine),
                                      // the icon theme's name, as in the menu entry
                                      escapeValue(name.toLower()));
    return files::writeFileAtomically(path, contents.toUtf8(), files::Access::Default);
}

bool removeAutostartEntry(const QString& name)
{
    if (!validName(name))
        return false;
    const QString path = autostartEntryPath(name);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    return QFile::remove(path) && files::syncFolder(QFileInfo(path).absolutePath());
}

QString autostartEntryPath(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + name.toLower() + QStringLiteral(".desktop");
}

} // namespace platform
