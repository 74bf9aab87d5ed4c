#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. The first argument decides; any other argument is refused
// rather than silently ignored, so a mistyped option is noticed.
struct CommandLine
{
    enum class Mode {
        Normal,  // no argument: visible or hidden start as the stored account decides
        Tray,    // "-tray": hidden start in the tray
        Capture, // "-capture": ask the running copy to capture, or start hidden and capture
        Help,    // "--help" / "-h": print the usage and end
        Version, // "--version" / "-v": print the version and end
        Invalid, // an argument the program does not know
    };
    Mode mode = Mode::Normal;
    QString offending; // the first argument that was not understood (Invalid only)
};

// `arguments` are the words after the program name.
CommandLine parseCommandLine(const QStringList& arguments);

// The usage text of --help, ending in a newline.
QString helpText();
// The one line of --version, ending in a newline.
QString versionText();
// The one line an unknown argument gets, ending in a newline.
QString invalidArgumentText(const QString& argument);
