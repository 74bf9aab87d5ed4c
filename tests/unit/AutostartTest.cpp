#include "platform/Autostart.h"
#include "settings/Autostart.h"
#include "shell/Failure.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Qt's "signals" keyword would clash with a GDBus struct member.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#pragma pop_macro("signals")

#include <memory>

namespace autostart_test {

// A file that cannot be opened gives a marker and not an empty array, so a missing file never
// passes for an empty one. ARefusedWriteFailsWithTheEntryName needs that difference.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The whole expected file, key order included. exec goes in as it is, so the caller passes it
// already quoted.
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
    // The file name is the application's name in lower case: "Vantelo" gives vantelo.desktop.
    EXPECT_EQ(platform::autostartEntryPath(QStringLiteral("Vantelo")),
              home.configHome() + QStringLiteral("/autostart/vantelo.desktop"));
}

// What a launcher makes of the entry: the desktop entry value rules, then the shell-like
// splitting of GLib (field codes need no expanding: none is written).
QStringList launchedArguments(const QString& path)
{
    // The key file is freed on each return; exec and argv are plain GLib memory and are freed by
    // hand below.
    const std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(),
                                                                     g_key_file_free);
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(path).constData(), G_KEY_FILE_NONE,
                                   nullptr))
        return {QStringLiteral("<no key file>")};
    // This step undoes the escapes of the entry's values, and g_shell_parse_argv then undoes the
    // quoting. Four backslashes in the file, for example, become two here and one after the
    // splitting.
    gchar* exec = g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    // A missing Exec key leaves exec null and skips the parsing. When parsing fails argv stays
    // null, so the early return below has nothing more to free.
    const bool parsed = exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr);
    g_free(exec);
    if (!parsed)
        return {QStringLiteral("<not parsed>")};
    QStringList arguments;
    for (gchar** a = argv; *a; ++a)
        arguments << QFile::decodeName(*a);
    g_strfreev(argv);
    return arguments;
}

// What systemd's autostart reader makes of the entries of `configHome`: the ExecStart line of
// the service it generates for "vantelo.desktop", empty when it skips the entry. It makes a
// service only when it finds the program file at the path it read.
QString systemdExecStart(const QString& configHome)
{
    QTemporaryDir out;
    QProcess generator;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), out.path() + QStringLiteral("/none"));
    generator.setProcessEnvironment(env);
    generator.start(QStringLiteral("/usr/lib/systemd/user-generators/"
                                   "systemd-xdg-autostart-generator"),
                    {out.path(), out.path(), out.path()});
    if (!generator.waitForFinished(10000) || generator.exitCode() != 0)
        return QStringLiteral("<generator failed>");
    QFile unit(out.path() + QStringLiteral("/app-vantelo@autostart.service"));
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : unit.readAll().split('\n')) {
        if (line.startsWith("ExecStart="))
            return QString::fromUtf8(line.mid(10));
    }
    return {};
}

TEST(Autostart, ALauncherReadsBackExactlyTheProgramAndItsArguments)
{
    const QString names[] = {
        QStringLiteral("vantelo"),
        QStringLiteral("My Apps/vantelo"),
        QStringLiteral(R"(My "Shots" x/vantelo)"),
        QStringLiteral(R"(a$b`c 'q' ;&|<>*?#()~=/vantelo)"),
        QStringLiteral("Grüße/日本 🙂/vantelo"),
        QStringLiteral("  blanks  /vantelo"),
        // Line breaks and tabs have escapes of their own in a desktop entry.
        QStringLiteral("line\nbreak/vantelo"),
        QStringLiteral("tab\there\r/vantelo"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        testsupport::ScratchHome home;
        // A real program file at that path, so that the launcher finds it.
        const QString program = home.path() + QStringLiteral("/bin/") + name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), program));

        ASSERT_EQ(platform::writeAutostartEntry(QStringLiteral("Vantelo"), program,
                                                {QStringLiteral("-tray")}),
                  platform::AutostartWrite::Written);
        const QString path = platform::autostartEntryPath(QStringLiteral("Vantelo"));
        EXPECT_EQ(launchedArguments(path), (QStringList{program, QStringLiteral("-tray")}));

        GDesktopAppInfo* info =
            g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData());
        EXPECT_NE(info, nullptr) << "GLib's launcher refuses the entry";
        if (info)
            g_object_unref(info);
        // systemd's reader finds the program where it is, and passes the argument on.
        const QString execStart = systemdExecStart(home.configHome());
        EXPECT_FALSE(execStart.isEmpty()) << "systemd's autostart reader skips the entry";
        EXPECT_TRUE(execStart.endsWith(QStringLiteral(" -tray"))) << execStart.toStdString();
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
                  QStringList{QStringLiteral("vantelo.desktop")});
    }
}

TEST(Autostart, APathNoEntryCanStartIsRefusedAndNothingIsWritten)
{
    for (const QString& program :
         {QStringLiteral("/opt/100%/vantelo"), QStringLiteral("/opt/a%ub/vantelo"),
          QStringLiteral("/opt/bell\a/vantelo"), QStringLiteral("/opt/escape\x1b/vantelo"),
          QStringLiteral("/opt/delete\x7f/vantelo"), QString(),
          QStringLiteral("/opt/\uFFFD/vantelo"),
          // A backslash: read as a C escape by systemd's reader, as itself by the others.
          QStringLiteral(R"(/opt/back\slash/vantelo)"),
          QStringLiteral(R"(/opt/ends with \/vantelo)"), QStringLiteral(R"(/opt/a\b/vantelo)")}) {
        testsupport::ScratchHome home;
        EXPECT_EQ(platform::writeAutostartEntry(QStringLiteral("Vantelo"), program,
                                                {QStringLiteral("-tray")}),
                  platform::AutostartWrite::Unfit)
            << program.toStdString();
        EXPECT_FALSE(QFileInfo::exists(platform::autostartEntryPath(QStringLiteral("Vantelo"))));
    }
    // And a plain one is written, so the refusals above are about the paths.
    testsupport::ScratchHome home;
    EXPECT_EQ(platform::writeAutostartEntry(QStringLiteral("Vantelo"), QStringLiteral("/bin/true"),
                                            {QStringLiteral("-tray")}),
              platform::AutostartWrite::Written);
}

TEST(Autostart, WritingAgainReplacesAndRemovingIsFineWhenNothingIsThere)
{
    testsupport::ScratchHome home;
    const QString path = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    // At this point even the autostart folder is missing, since ScratchHome creates just .config.
    EXPECT_TRUE(platform::removeAutostartEntry(QStringLiteral("Vantelo")));
    ASSERT_EQ(platform::writeAutostartEntry(QStringLiteral("Vantelo"),
                                            QStringLiteral("/old/vantelo"),
                                            {QStringLiteral("-tray")}),
              platform::AutostartWrite::Written);
    ASSERT_EQ(platform::writeAutostartEntry(QStringLiteral("Vantelo"),
                                            QStringLiteral("/new/vantelo"),
                                            {QStringLiteral("-tray")}),
              platform::AutostartWrite::Written);
    // Nothing of the first entry is left, so the second write replaced the file and did not add to
    // it. Neither program exists: writing an entry does not depend on that.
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

    // The suffix brings its own leading blank, and the entry still has a single one between the
    // quoted program and -tray.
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
    // A plain file in the folder's place makes the write fail with "Not a directory". Unlike
    // withdrawn permissions, this also stops a test run as root.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Stays empty if nothing is thrown, so the comparison below fails in that case too.
    QString message;
    try {
        SetAutostart(QStringLiteral("Vantelo"), true, QStringLiteral(" -tray"));
    } catch (const Failure& failure) {
        message = failure.message();
    }
    EXPECT_EQ(message,
              QStringLiteral("The login entry \"%1\" could not be written: Not a directory")
                  .arg(platform::autostartEntryPath(QStringLiteral("Vantelo"))));
    // The blocking file is still there, readable and empty: the failed write neither replaced nor
    // filled it.
    EXPECT_EQ(contentsOf(folder), QByteArray());
}

TEST(Autostart, ARefusedDeleteFailsWithTheEntryAndTheReason)
{
    testsupport::ScratchHome home;
    // A folder in the entry's place cannot be removed as a file.
    const QString path = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    // mkpath creates the entry's own path as a folder with another one inside, so it is not empty
    // and could not be removed as an empty folder either.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    QString reason;
    EXPECT_FALSE(platform::removeAutostartEntry(QStringLiteral("Vantelo"), &reason));
    EXPECT_EQ(reason, QStringLiteral("Is a directory"));
    QString message;
    try {
        // The same obstacle through SetAutostart: its message has to carry the reason the platform
        // function gave.
        SetAutostart(QStringLiteral("Vantelo"), false, QStringLiteral(" -tray"));
    } catch (const Failure& failure) {
        message = failure.message();
    }
    EXPECT_EQ(
        message,
        QStringLiteral("The login entry \"%1\" could not be removed: Is a directory").arg(path));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
}

// The program started from a folder whose name is no UTF-8 (byte 0xFF): the login entry cannot
// name it. Ticked in the window, or stored on from before the program moved there, the option
// is turned off and the user told once; the rest of each Apply is saved.
TEST(Autostart, AProgramPathThatIsNoTextTurnsTheOptionOffAndSaysSoOnce)
{
    for (const bool storedOn : {false, true}) {
        SCOPED_TRACE(storedOn ? "stored on" : "ticked in the window");
        testsupport::ScratchHome home;
        if (storedOn)
            platform::openSettingsKey(QStringLiteral("Vantelo"))
                ->writeText(QStringLiteral("Config"), QStringLiteral("autorun"),
                            QStringLiteral("1"));
        const QByteArray folder = QFile::encodeName(home.path()) + "/bin\xff";
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        const QByteArray program = folder + "/vantelo";
        QFile helper(testsupport::applyAutostartProgram());
        ASSERT_TRUE(helper.open(QIODevice::ReadOnly));
        const QByteArray bytes = helper.readAll();
        {
            const int fd = ::open(program.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
            ::close(fd);
        }
        // Started through a link with a plain name; the program still finds itself in the odd
        // folder.
        const QString link = home.path() + QStringLiteral("/vantelo");
        ASSERT_EQ(::symlink(program.constData(), QFile::encodeName(link).constData()), 0);

        QProcess process;
        process.start(link, {});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_EQ(output.count(QStringLiteral("box: \"Start at login\" is turned off")), 1)
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("applied 1, ticked 0\napplied 2, ticked 0\n")))
            << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(platform::autostartEntryPath(QStringLiteral("Vantelo"))));
        const auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("autorun")).text,
                  QStringLiteral("0"));
        // Both Applies went through: the clipboard box, changed twice, is back on.
        EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("clipboard")).text,
                  QStringLiteral("1"));
    }
}

} // namespace autostart_test
