/*
 * Checks how the argument list is turned into one mode, and the texts printed for help and for a
 * refused word. parseCommandLine returns the mode together with the offending word, which is empty
 * in the accepted cases.
 */
#include "shell/CommandLine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace command_line_test {

using Mode = CommandLine::Mode;

TEST(CommandLine, TheFirstArgumentDecidesAndUnknownWordsAreRefused)
{
    // Between -tray and -capture the first one wins, but help and version win from the second
    // place too: "-tray --help" gives Help. An unknown word is refused in either place and
    // reported exactly as typed, and case matters, so -v is accepted and -V is not. An empty
    // argument is Invalid, unlike an empty list, which is Normal.
    struct Case
    {
        QStringList arguments;
        Mode mode;
        const char* offending;
    } cases[] = {
        {{}, Mode::Normal, ""},
        {{QStringLiteral("-tray")}, Mode::Tray, ""},
        {{QStringLiteral("-capture")}, Mode::Capture, ""},
        {{QStringLiteral("--help")}, Mode::Help, ""},
        {{QStringLiteral("-h")}, Mode::Help, ""},
        {{QStringLiteral("-capture"), QStringLiteral("-tray")}, Mode::Capture, ""},
        {{QStringLiteral("-tray"), QStringLiteral("-capture")}, Mode::Tray, ""},
        {{QStringLiteral("-tray"), QStringLiteral("--help")}, Mode::Help, ""},
        {{QStringLiteral("--version")}, Mode::Version, ""},
        {{QStringLiteral("-v")}, Mode::Version, ""},
        {{QStringLiteral("-capture"), QStringLiteral("-v")}, Mode::Version, ""},
        {{QStringLiteral("-V")}, Mode::Invalid, "-V"},
        {{QStringLiteral("-version")}, Mode::Invalid, "-version"},
        {{QStringLiteral("-Tray")}, Mode::Invalid, "-Tray"},
        {{QStringLiteral("x"), QStringLiteral("-tray")}, Mode::Invalid, "x"},
        {{QStringLiteral("-tray"), QStringLiteral("--capture")}, Mode::Invalid, "--capture"},
        {{QString()}, Mode::Invalid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLine parsed = parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.mode, c.mode);
        EXPECT_EQ(parsed.offending, QString::fromLatin1(c.offending));
    }
}

TEST(CommandLine, TheRefusalIsOneLineNamingTheWordWithTheHelpHint)
{
    const QString line = invalidArgumentText(QStringLiteral("-Tray"));
    EXPECT_EQ(line,
              QStringLiteral("vantelo: unknown argument \"-Tray\"; try \"vantelo --help\"\n"));
    // The line break belongs to the text itself, so a caller prints it without adding one.
    EXPECT_EQ(line.count(QLatin1Char('\n')), 1);
    for (const char* word : {"-tray", "-capture", "--help", "--version"})
        EXPECT_TRUE(helpText().contains(QLatin1String(word))) << word;
}

} // namespace command_line_test
