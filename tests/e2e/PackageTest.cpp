#include "platform/Autostart.h"
#include "settings/Autostart.h"
#include "settings/StoredSettings.h"
#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::ImageService;

namespace {

const QString buildDir = QFileInfo(QStringLiteral(VANTELO_INSTALLED_BINARY)).absolutePath();
const QString sourceDir = QStringLiteral(VANTELO_SOURCE_DIR);

struct ToolRun
{
    int exitCode = -1;
    QString output; // standard output and error together
};

ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// The keys of one group of a desktop entry file.
QMap<QString, QString> desktopGroup(const QString& path, const QString& group)
{
    QFile file(path);
    QMap<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
        else if (inGroup && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

TEST(Package, MenuEntryAutostartEntryAndMetainfoPassTheirValidators)
{
    const QString menuEntry = sourceDir + QStringLiteral("/packaging/vantelo.desktop");
    const QString metainfo =
        buildDir + QStringLiteral("/packaging/org.vantelo.Vantelo.metainfo.xml");

    // The autostart entry exactly as the program writes it when "Start with Windows" is saved.
    testsupport::ScratchHome home;
    SetAutostart(QStringLiteral("Vantelo"), true, QStringLiteral(" -tray"));
    const QString autostartEntry = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    ASSERT_TRUE(QFileInfo::exists(autostartEntry));

    for (const QString& entry : {menuEntry, autostartEntry}) {
        SCOPED_TRACE(entry.toStdString());
        const ToolRun check = runTool(QStringLiteral("desktop-file-validate"), {entry});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        EXPECT_FALSE(check.output.contains(QLatin1String("error"))) << check.output.toStdString();
    }
    const ToolRun check =
        runTool(QStringLiteral("appstreamcli"),
                {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();

    // What a launcher reads from the menu entry.
    const auto menu = desktopGroup(menuEntry, QStringLiteral("Desktop Entry"));
    const auto capture = desktopGroup(menuEntry, QStringLiteral("Desktop Action Capture"));
    const struct
    {
        QString actual;
        const char* expected;
    } keys[] = {
        {menu.value(QStringLiteral("Name")), "Vantelo"},
        {menu.value(QStringLiteral("Exec")), "vantelo"},
        {menu.value(QStringLiteral("Icon")), "vantelo"},
        {menu.value(QStringLiteral("Categories")), "Graphics;Utility;"},
        {menu.value(QStringLiteral("StartupNotify")), "false"},
        {menu.value(QStringLiteral("Actions")), "Capture;"},
        {capture.value(QStringLiteral("Name")), "Capture"},
        {capture.value(QStringLiteral("Exec")), "vantelo -capture"},
    };
    for (const auto& key : keys)
        EXPECT_EQ(key.actual, QString::fromLatin1(key.expected));
    EXPECT_FALSE(menu.value(QStringLiteral("Comment")).isEmpty());

    // The login entry and the menu entry name the same program with the same icon.
    const auto autostart = desktopGroup(autostartEntry, QStringLiteral("Desktop Entry"));
    EXPECT_EQ(autostart.value(QStringLiteral("Name")), menu.value(QStringLiteral("Name")));
    EXPECT_EQ(autostart.value(QStringLiteral("Icon")), menu.value(QStringLiteral("Icon")));
    EXPECT_TRUE(autostart.value(QStringLiteral("Exec")).endsWith(QLatin1String(" -tray")));

    // The metainfo points at the menu entry and the icon by those names.
    QFile meta(metainfo);
    ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
    const QByteArray xml = meta.readAll();
    EXPECT_TRUE(xml.contains("<launchable type=\"desktop-id\">vantelo.desktop</launchable>"));
    EXPECT_TRUE(xml.contains("<icon type=\"stock\">vantelo</icon>"));
}

// Builds the Debian package into `out` and unpacks it into out/root.
void packAndUnpack(const QTemporaryDir& out)
{
    const ToolRun pack =
        runTool(QStringLiteral("cpack"),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                 QStringLiteral("--config"), buildDir + QStringLiteral("/CPackConfig.cmake")},
                300000);
    ASSERT_EQ(pack.exitCode, 0) << pack.output.toStdString();
    const QString deb = out.filePath(QStringLiteral("vantelo_0.26_amd64.deb"));
    ASSERT_TRUE(QFileInfo::exists(deb)) << pack.output.toStdString();
    ASSERT_EQ(runTool(QStringLiteral("dpkg"),
                      {QStringLiteral("-x"), deb, out.filePath(QStringLiteral("root"))})
                  .exitCode,
              0);
}

TEST(Package, DebianPackageUnpacksToTheInstalledLayoutAndRuns)
{
    QTemporaryDir out;
    ASSERT_NO_FATAL_FAILURE(packAndUnpack(out));
    const QString deb = out.filePath(QStringLiteral("vantelo_0.26_amd64.deb"));
    const QString root = out.filePath(QStringLiteral("root"));

    const QFileInfo binary(root + QStringLiteral("/usr/bin/vantelo"));
    EXPECT_TRUE(binary.isFile() && binary.isExecutable());
    const QString share = root + QStringLiteral("/usr/share/");
    for (const char* file :
         {"applications/vantelo.desktop", "metainfo/org.vantelo.Vantelo.metainfo.xml",
          "icons/hicolor/scalable/apps/vantelo.svg"}) {
        EXPECT_TRUE(QFileInfo(share + QLatin1String(file)).isFile()) << file;
    }
    for (const int size : {16, 24, 32, 48, 64, 72}) {
        const QImage icon(share + QStringLiteral("icons/hicolor/%1x%1/apps/vantelo.png").arg(size));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
        // Drawn, not blank: the screen's blue is in the middle of the picture.
        EXPECT_GT(qBlue(icon.pixel(size / 2, size / 3)), 150) << size;
    }
    // Nothing else: every file of the package is one of the above.
    int files = 0;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    EXPECT_EQ(files, 1 + 3 + 6);

    // The control data: computed library dependencies, the platform plugin, a keyring suggested.
    const QString depends =
        runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")})
            .output;
    for (const char* package : {"libqt6widgets6", "libqt6network6", "libxcb1", "libsecret-1-0",
                                "libsodium23", "qt6-qpa-plugins"}) {
        EXPECT_TRUE(depends.contains(QLatin1String(package)))
            << package << " in " << depends.toStdString();
    }
    const QString recommends = runTool(QStringLiteral("dpkg-deb"),
                                       {QStringLiteral("-f"), deb, QStringLiteral("Recommends")})
                                   .output;
    EXPECT_TRUE(recommends.contains(QLatin1String("gnome-keyring"))) << recommends.toStdString();

    // The unpacked program is a working one.
    const ToolRun help = runTool(binary.filePath(), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.contains(QLatin1String("-capture")));
}

// What a distribution's hardening check looks for in a program, read with readelf.
QStringList missingHardening(const QString& binary, bool fortified)
{
    const auto read = [&](const char* option) {
        return runTool(QStringLiteral("readelf"),
                       {QStringLiteral("-W"), QLatin1String(option), binary})
            .output;
    };
    const QString header = read("--file-header");
    const QString dynamic = read("--dynamic");
    const QString segments = read("--segments");
    const QString symbols = read("--dyn-syms");
    QStringList missing;
    if (!header.contains(QRegularExpression(QStringLiteral("Type:\\s+DYN"))) ||
        !dynamic.contains(QRegularExpression(QStringLiteral("FLAGS_1.*\\bPIE\\b"))))
        missing << QStringLiteral("PIE");
    if (!segments.contains(QLatin1String("GNU_RELRO")))
        missing << QStringLiteral("RELRO");
    if (!dynamic.contains(QRegularExpression(QStringLiteral("\\(FLAGS\\).*\\bBIND_NOW\\b|"
                                                            "\\(FLAGS_1\\).*\\bNOW\\b"))))
        missing << QStringLiteral("BIND_NOW");
    if (!symbols.contains(QLatin1String("__stack_chk_fail")))
        missing << QStringLiteral("stack protector");
    // Fortified calls go to the checking variants of the C library's functions.
    if (fortified && !symbols.contains(QRegularExpression(QStringLiteral("\\b__\\w+_chk@"))))
        missing << QStringLiteral("fortify source");
    return missing;
}

TEST(Package, PackagedProgramIsHardened)
{
    QTemporaryDir out;
    ASSERT_NO_FATAL_FAILURE(packAndUnpack(out));
    const QString binary = out.filePath(QStringLiteral("root/usr/bin/vantelo"));
    ASSERT_TRUE(QFileInfo(binary).isExecutable());
    // A Debug build has no optimiser, so nothing to fortify with.
    EXPECT_EQ(missingHardening(binary, VANTELO_FORTIFIED), QStringList());
}

bool fileContains(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

QString xdotool(const QStringList& arguments, int timeoutMs = 10000)
{
    return testsupport::run(QStringLiteral("xdotool"), arguments, timeoutMs).trimmed();
}

// The first line of each request the service and its proxy received.
QStringList requestLines(const ImageService& service)
{
    QStringList lines;
    for (const ImageService::Request& r : service.requests())
        lines << r.via + QLatin1Char(' ') + QString::fromLatin1(r.raw.left(r.raw.indexOf("\r\n")));
    return lines;
}

// The program that is installed, from the build and from the package, holds no test hooks:
// with the probe and the service override asked for, it opens no socket and talks to its
// built-in service address (seen through a proxy, which the settings name).
TEST(Package, InstalledProgramHasNoTestHooks)
{
    // The hooks are found where they are.
    EXPECT_TRUE(fileContains(QStringLiteral(VANTELO_BINARY), "VANTELO_PROBE"));
    EXPECT_TRUE(fileContains(QStringLiteral(VANTELO_BINARY), "VANTELO_SERVICE_URL"));

    QTemporaryDir out;
    ASSERT_NO_FATAL_FAILURE(packAndUnpack(out));
    const QString builtIn = QStringLiteral(VANTELO_BUILT_IN_SERVICE);
    for (const QString& binary : {QStringLiteral(VANTELO_INSTALLED_BINARY),
                                  out.filePath(QStringLiteral("root/usr/bin/vantelo"))}) {
        SCOPED_TRACE(binary.toStdString());
        EXPECT_FALSE(fileContains(binary, "VANTELO_PROBE"));
        EXPECT_FALSE(fileContains(binary, "VANTELO_SERVICE_URL"));

        ImageService service;
        ASSERT_TRUE(service.isRunning());
        QTemporaryDir home;
        testsupport::storeSettings(home.path(), [&](SettingsWriter& w) {
            w.number(QStringLiteral("Config"), QStringLiteral("proxy"), 1);
            w.text(QStringLiteral("Config"), QStringLiteral("proxy_serv"),
                   QStringLiteral("127.0.0.1"));
            w.text(QStringLiteral("Config"), QStringLiteral("proxy_port"),
                   QString::number(service.proxyPort()));
        });
        const QString probe = home.filePath(QStringLiteral("probe"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("VANTELO_PROBE"), probe);
        env.insert(QStringLiteral("VANTELO_SERVICE_URL"), service.baseUrl());
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(binary, {});
        ASSERT_TRUE(app.waitForStarted(5000));

        // No account stored: the options window opens on the account page. Its connection
        // test goes out with a login and a password typed in.
        const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                        QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                        QStringLiteral("^Vantelo v0\\.26$")},
                                       20000)
                                   .section(QLatin1Char('\n'), 0, 0);
        ASSERT_FALSE(window.isEmpty());
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        testsupport::waitFor([] { return false; }, 500);
        for (const char* keys : {"Tab", "type:ann", "Tab", "type:pw", "Tab", "space"}) {
            const QString k = QLatin1String(keys);
            xdotool(k.startsWith(QLatin1String("type:"))
                        ? QStringList{QStringLiteral("type"), k.mid(5)}
                        : QStringList{QStringLiteral("key"), k});
        }
        const QString expected = QStringLiteral("proxy POST %1login_check.php ").arg(builtIn);
        EXPECT_TRUE(testsupport::waitFor(
            [&] {
                for (const QString& line : requestLines(service))
                    if (line.startsWith(expected))
                        return true;
                return false;
            },
            15000))
            << requestLines(service).join(QLatin1Char('\n')).toStdString();
        for (const QString& line : requestLines(service)) {
            EXPECT_FALSE(line.startsWith(QLatin1String("service "))) << line.toStdString();
            EXPECT_FALSE(line.contains(service.baseUrl())) << line.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(probe));
        EXPECT_EQ(QDir(home.path()).entryList(QDir::System | QDir::Files), QStringList());

        app.terminate();
        if (!app.waitForFinished(5000)) {
            app.kill();
            app.waitForFinished(3000);
        }
    }
}

} // namespace
