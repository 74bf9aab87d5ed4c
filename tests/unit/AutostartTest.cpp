#include "platform/Autostart.h"
#include "settings/Autostart.h"
#include "shell/Failure.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray entry(const QByteArray& exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantelo\n"
           "Exec=" +
           exec +
           "\n"
           "Icon=vantelo\n"
           "X-GNOME-Autostart-enabled=true\n";
}

TEST(Autostart, TheEntryLivesInTheUsersAutostartFolder)
{
    testsupport::ScratchHome home;
    EXPECT_EQ(platform::autostartEntryPath(QStringLiteral("Vantelo")),
              home.configHome() + QStringLiteral("/autostart/vantelo.desktop"));
}

TEST(Autostart, ExecQuotesTheProgramAndEscapesWhatTheLauncherWouldTakeForSyntax)
{
    const struct
    {
        QString commandLine;
        QByteArray exec;
    } cases[] = {
        {QStringLiteral("\"/usr/bin/vantelo\" -tray"), R"("/usr/bin/vantelo" -tray)"},
        {QStringLiteral("\"/opt/My Apps/vantelo\" -tray"), R"("/opt/My Apps/vantelo" -tray)"},
        {QStringLiteral(R"("/opt/a$b`c\d/100%/vantelo" -tray)"),
         R"("/opt/a\\$b\\`c\\\\d/100%%/vantelo" -tray)"},
        {QStringLiteral(R"("/opt/say "hi"/vantelo" -tray)"),
         R"("/opt/say \\"hi\\"/vantelo" -tray)"},
        {QStringLiteral("\"/opt/Grüße/日本/vantelo\""), "\"/opt/Grüße/日本/vantelo\""},
        {QStringLiteral(R"("/usr/bin/vantelo" -name "a b" plain 'q' %u)"),
         R"("/usr/bin/vantelo" -name "a b" plain "'q'" %%u)"},
    };
    for (const auto& c : cases) {
        testsupport::ScratchHome home;
        ASSERT_TRUE(platform::writeAutostartEntry(QStringLiteral("Vantelo"), c.commandLine));
        const QString path = platform::autostartEntryPath(QStringLiteral("Vantelo"));
        EXPECT_EQ(contentsOf(path), entry(c.exec)) << c.commandLine.toStdString();
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
                  QStringList{QStringLiteral("vantelo.desktop")});
    }
}

TEST(Autostart, WritingAgainReplacesAndRemovingIsFineWhenNothingIsThere)
{
    testsupport::ScratchHome home;
    const QString path = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    EXPECT_TRUE(platform::removeAutostartEntry(QStringLiteral("Vantelo")));
    ASSERT_TRUE(platform::writeAutostartEntry(QStringLiteral("Vantelo"),
                                              QStringLiteral("\"/old/vantelo\" -tray")));
    ASSERT_TRUE(platform::writeAutostartEntry(QStringLiteral("Vantelo"),
                                              QStringLiteral("\"/new/vantelo\" -tray")));
    EXPECT_EQ(contentsOf(path), entry(R"("/new/vantelo" -tray)"));
    EXPECT_TRUE(platform::removeAutostartEntry(QStringLiteral("Vantelo")));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(platform::removeAutostartEntry(QStringLiteral("Vantelo")));
}

TEST(Autostart, SetAutostartStartsThisProgramWithTheSuffix)
{
    testsupport::ScratchHome home;
    const QString path = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    const QString program = QCoreApplication::applicationFilePath();
    ASSERT_FALSE(program.contains(QLatin1Char(' '))) << "the build folder holds a blank";

    SetAutostart(QStringLiteral("Vantelo"), true, QStringLiteral(" -tray"));
    EXPECT_EQ(contentsOf(path), entry("\"" + program.toUtf8() + "\" -tray"));
    SetAutostart(QStringLiteral("Vantelo"), false, QStringLiteral(" -tray"));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_NO_THROW(SetAutostart(QStringLiteral("Vantelo"), false, QStringLiteral(" -tray")));
}

TEST(Autostart, ARefusedWriteFailsWithTheEntryName)
{
    testsupport::ScratchHome home;
    const QString folder = home.configHome() + QStringLiteral("/autostart");
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QString message;
    try {
        SetAutostart(QStringLiteral("Vantelo"), true, QStringLiteral(" -tray"));
    } catch (const Failure& failure) {
        message = failure.message();
    }
    EXPECT_EQ(message, QStringLiteral("Failed to set data for 'Vantelo'"));
    EXPECT_EQ(contentsOf(folder), QByteArray());
}

TEST(Autostart, ARefusedDeleteIsIgnored)
{
    testsupport::ScratchHome home;
    // A folder in the entry's place cannot be removed as a file.
    const QString path = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    EXPECT_FALSE(platform::removeAutostartEntry(QStringLiteral("Vantelo")));
    EXPECT_NO_THROW(SetAutostart(QStringLiteral("Vantelo"), false, QStringLiteral(" -tray")));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
}

} // namespace
