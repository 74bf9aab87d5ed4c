/*
 * Turns the argument words into one mode and supplies the texts for help, the version and a
 * refusal. The parser starts from Normal, which an empty list leaves in place, and compares each
 * word exactly, case included. It keeps reading after the mode is settled, so a later unknown word
 * still turns the whole line into Invalid.
 */
#include "shell/CommandLine.h"

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine result;
    // "-tray -capture" gives Tray, "-tray --help" gives Help and "--help -v" gives Version, since
    // the later request overwrites the earlier one.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        CommandLine::Mode mode;
        if (word == QLatin1String("-tray"))
            mode = CommandLine::Mode::Tray;
        else if (word == QLatin1String("-capture"))
            mode = CommandLine::Mode::Capture;
        else if (word == QLatin1String("--help") || word == QLatin1String("-h"))
            mode = CommandLine::Mode::Help;
        else if (word == QLatin1String("--version") || word == QLatin1String("-v"))
            mode = CommandLine::Mode::Version;
        else
            return {CommandLine::Mode::Invalid, word};
        // Only the first argument acts; a known word after it is accepted and has no effect,
        // except a request for help or the version, which is always answered.
        if (i == 0 || mode == CommandLine::Mode::Help || mode == CommandLine::Mode::Version)
            result.mode = mode;
    }
    return result;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: vantelo [-tray | -capture | --help | --version]\n"
        "Takes a screenshot of a region, lets you draw on it and uploads it.\n"
        "\n"
        "  -tray      start hidden in the notification area\n"
        "  -capture   start a screen capture: in the running copy, or in a new copy\n"
        "             started hidden in the notification area\n"
        "  --help     show this text and end\n"
        "  --version  show the version and end\n"
        "\n"
        "Bind \"vantelo -capture\" to a key in your desktop's shortcut settings where the\n"
        "program's own hotkey cannot be grabbed.\n");
}

QString versionText()
{
    // The pieces are joined at compile time, so VANTELO_VERSION must expand to a string literal.
    return QStringLiteral("vantelo " VANTELO_VERSION "\n");
}

QString invalidArgumentText(const QString& argument)
{
    return QStringLiteral("vantelo: unknown argument \"%1\"; try \"vantelo --help\"\n")
        .arg(argument);
}
