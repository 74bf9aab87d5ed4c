#include "platform/Autostart.h"

#include "platform/linux/DurableFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <unistd.h>

// The entry is an XDG autostart desktop file. Its Exec line follows the desktop entry rules:
// the program and every argument with reserved characters are double-quoted, and inside the quotes
// the double quote, backquote, dollar and backslash take a backslash; then the whole value gets the
// string escapes (backslash, line breaks, tab). A launcher that reads the line back gets exactly
// the arguments written.
//
// Some paths cannot be written so: a % would have to be doubled to be no field code, and
// launchers look for the program under the doubled name before they expand it; a backslash
// is read once more by systemd's autostart reader (as a C escape) than by the launchers that
// follow the desktop entry rules, so no one spelling of it starts the same program under both;
// control characters other than the line feed, tab and carriage return (which have string
// escapes) have no place in the file, and names that are no UTF-8 cannot be said in it.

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

bool canBeSaid(const QString& argument)
{
    if (argument.contains(QLatin1Char('%')) || argument.contains(QLatin1Char('\\')) ||
        argument.contains(QChar::ReplacementCharacter))
        return false;
    for (const QChar c : argument) {
        const bool escaped =
            c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
        if ((c.unicode() < 0x20 && !escaped) || c.unicode() == 0x7f)
            return false;
    }
    // A name of the file system that is no valid UTF-8 does not come back from the text.
    return QFile::decodeName(QFile::encodeName(argument)) == argument &&
           QString::fromUtf8(argument.toUtf8()) == argument;
}

bool validName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

AutostartWrite writeAutostartEntry(const QString& name, const QString& program,
                                   const QStringList& arguments, QString* reason)
{
    if (!validName(name)) {
        if (reason)
            *reason = QStringLiteral("Invalid entry name");
        return AutostartWrite::Refused;
    }
    // Without a program there is nothing the entry could start.
    if (program.isEmpty())
        return AutostartWrite::Unfit;
    QStringList words;
    for (const QString& argument : QStringList{program} + arguments) {
        if (!canBeSaid(argument))
            return AutostartWrite::Unfit;
        words << quoteArgument(argument, words.isEmpty()); // the program always quoted
    }
    const QString path = autostartEntryPath(name);
    const QString contents = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=%1\n"
                                            "Exec=%2\n"
                                            "Icon=%3\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(escapeValue(name), escapeValue(words.join(QLatin1Char(' '))),
                                      // the icon theme's name, as in the menu entry
                                      escapeValue(name.toLower()));
    return files::writeFileAtomically(path, contents.toUtf8(), files::Access::Default, reason)
               ? AutostartWrite::Written
               : AutostartWrite::Refused;
}

bool removeAutostartEntry(const QString& name, QString* reason)
{
    const auto fail = [&](int error) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(error));
        return false;
    };
    if (!validName(name))
        return fail(EINVAL);
    const QString path = autostartEntryPath(name);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return errno == ENOENT || fail(errno);
    if (!files::syncFolder(QFileInfo(path).absolutePath()))
        return fail(errno);
    return true;
}

QString runningProgramPath()
{
    // The link's bytes: Qt's own file name of the program is empty when they are no text.
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink("/proc/self/exe", bytes.data(), std::size_t(bytes.size()));
    if (n <= 0 || n >= bytes.size())
        return QCoreApplication::applicationFilePath();
    bytes.truncate(n);
    return QFile::decodeName(bytes);
}

QString autostartEntryPath(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + name.toLower() + QStringLiteral(".desktop");
}

QString autostartCaption()
{
    return QStringLiteral("Start at login");
}

} // namespace platform
