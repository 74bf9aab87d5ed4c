#include "platform/Autostart.h"
#include "settings/Autostart.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString buildDir = QFileInfo(QStringLiteral(VANTELO_BINARY)).absolutePath();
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

TEST(Package, DebianPackageUnpacksToTheInstalledLayoutAndRuns)
{
    QTemporaryDir out;
    const ToolRun pack =
        runTool(QStringLiteral("cpack"),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                 QStringLiteral("--config"), buildDir + QStringLiteral("/CPackConfig.cmake")},
                300000);
    ASSERT_EQ(pack.exitCode, 0) << pack.output.toStdString();
    const QString deb = out.filePath(QStringLiteral("vantelo_0.26_amd64.deb"));
    ASSERT_TRUE(QFileInfo::exists(deb)) << pack.output.toStdString();

    const QString root = out.filePath(QStringLiteral("root"));
    ASSERT_EQ(runTool(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb, root}).exitCode, 0);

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

} // namespace
