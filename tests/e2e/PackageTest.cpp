#include "platform/Autostart.h"
#include "settings/Autostart.h"
#include "settings/StoredSettings.h"
#include "support/AppProcess.h"
#include "support/BuildPaths.h"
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

#include <unistd.h>

#include <iterator>

using testsupport::ImageService;

namespace package_test_e2e {

const QString buildDir = QFileInfo(testsupport::installedProgram()).absolutePath();
const QString sourceDir = testsupport::sourceDir();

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
        buildDir + QStringLiteral("/packaging/org.vantelo.vantelo.metainfo.xml");

    // The autostart entry exactly as the program writes it when "Start at login" is saved.
    testsupport::ScratchHome home;
    SetAutostart(QStringLiteral("Vantelo"), true, QStringLiteral(" -tray"));
    const QString autostartEntry = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    ASSERT_TRUE(QFileInfo::exists(autostartEntry));

    // Not even a hint: one main category, so the entry shows once in menus.
    for (const QString& entry : {menuEntry, autostartEntry}) {
        SCOPED_TRACE(entry.toStdString());
        const ToolRun check = runTool(QStringLiteral("desktop-file-validate"), {entry});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        EXPECT_EQ(check.output, QString()) << check.output.toStdString();
    }
    // The strictest reading finds nothing to note either (errors, warnings, infos, pedantic).
    const ToolRun check = runTool(QStringLiteral("appstreamcli"),
                                  {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                   QStringLiteral("--pedantic"), metainfo});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_FALSE(check.output.contains(
        QRegularExpression(QStringLiteral("^[EWIP]: "), QRegularExpression::MultilineOption)))
        << check.output.toStdString();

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
        {menu.value(QStringLiteral("Categories")), "Graphics;"},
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
    // Nothing in it points at this machine's local service.
    EXPECT_FALSE(xml.contains("127.0.0.1")) << xml.toStdString();
}

// Builds the Debian package into `out`, unpacks it into out/root and names it in `deb`.
void packAndUnpack(const QTemporaryDir& out, QString* deb = nullptr)
{
    const ToolRun pack =
        runTool(QStringLiteral("cpack"),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                 QStringLiteral("--config"), buildDir + QStringLiteral("/CPackConfig.cmake")},
                300000);
    ASSERT_EQ(pack.exitCode, 0) << pack.output.toStdString();
    // The program's version and the package's first revision.
    const QString package = out.filePath(QStringLiteral("vantelo_" VANTELO_VERSION "-1_amd64.deb"));
    ASSERT_TRUE(QFileInfo::exists(package)) << pack.output.toStdString();
    ASSERT_EQ(runTool(QStringLiteral("dpkg"),
                      {QStringLiteral("-x"), package, out.filePath(QStringLiteral("root"))})
                  .exitCode,
              0);
    if (deb)
        *deb = package;
}

TEST(Package, DebianPackageUnpacksToTheInstalledLayoutAndRuns)
{
    QTemporaryDir out;
    QString deb;
    ASSERT_NO_FATAL_FAILURE(packAndUnpack(out, &deb));
    const QString root = out.filePath(QStringLiteral("root"));

    const QFileInfo binary(root + QStringLiteral("/usr/bin/vantelo"));
    EXPECT_TRUE(binary.isFile() && binary.isExecutable());
    const QString share = root + QStringLiteral("/usr/share/");
    const char* const shared[] = {"applications/vantelo.desktop",
                                  "metainfo/org.vantelo.vantelo.metainfo.xml",
                                  "icons/hicolor/scalable/apps/vantelo.svg",
                                  "man/man1/vantelo.1.gz",
                                  "doc/vantelo/copyright",
                                  "doc/vantelo/changelog.Debian.gz"};
    for (const char* file : shared)
        EXPECT_TRUE(QFileInfo(share + QLatin1String(file)).isFile()) << file;
    // The menu entry names the installed file itself, as KWin wants it before it hands over
    // its screen copy.
    const QString entry = share + QStringLiteral("applications/vantelo.desktop");
    const auto menu = desktopGroup(entry, QStringLiteral("Desktop Entry"));
    EXPECT_EQ(menu.value(QStringLiteral("Exec")), QStringLiteral("/usr/bin/vantelo"));
    EXPECT_EQ(
        desktopGroup(entry, QStringLiteral("Desktop Action Capture")).value(QStringLiteral("Exec")),
        QStringLiteral("/usr/bin/vantelo -capture"));
    EXPECT_EQ(menu.value(QStringLiteral("X-KDE-DBUS-Restricted-Interfaces")),
              QStringLiteral("org.kde.KWin.ScreenShot2"));
    const ToolRun valid = runTool(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(valid.exitCode, 0) << valid.output.toStdString();
    for (const int size : {16, 24, 32, 48, 64, 72}) {
        const QImage icon(share + QStringLiteral("icons/hicolor/%1x%1/apps/vantelo.png").arg(size));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
        // Drawn, not blank: the screen's blue is in the middle of the picture.
        EXPECT_GT(qBlue(icon.pixel(size / 2, size / 3)), 150) << size;
    }
    // The administrator's defaults for every user: there to be edited, a conffile, and all of
    // it commented out, so that the build's address stays the default.
    QFile machine(root + QStringLiteral("/etc/xdg/Vantelo/settings.ini"));
    ASSERT_TRUE(machine.open(QIODevice::ReadOnly));
    const QString machineText = QString::fromUtf8(machine.readAll());
    EXPECT_TRUE(machineText.contains(QLatin1String("#service=text:https://")));
    for (const QString& line : machineText.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QLatin1Char('#'))) << line.toStdString();
    EXPECT_TRUE(runTool(QStringLiteral("dpkg-deb"),
                        {QStringLiteral("-I"), deb, QStringLiteral("conffiles")})
                    .output.contains(QLatin1String("/etc/xdg/Vantelo/settings.ini")));
    // Nothing else: every file of the package is one of the above.
    int files = 0;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    EXPECT_EQ(files, 1 + int(std::size(shared)) + 6 + 1);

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

// The image service's own package from the same run of cpack: its program, manual page, the
// system unit and the user socket enabled for every user with its generator of per-user ports;
// the program's package recommends it.
TEST(Package, TheImageServiceComesInAPackageOfItsOwn)
{
    QTemporaryDir out;
    QString programDeb;
    ASSERT_NO_FATAL_FAILURE(packAndUnpack(out, &programDeb));
    const QString deb =
        out.filePath(QStringLiteral("vantelo-image-service_" VANTELO_VERSION "-1_amd64.deb"));
    ASSERT_TRUE(QFileInfo::exists(deb));
    const QString root = out.filePath(QStringLiteral("service-root"));
    ASSERT_EQ(runTool(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb, root}).exitCode, 0);
    const char* const files[] = {"usr/bin/vantelo-image-service",
                                 "usr/share/man/man1/vantelo-image-service.1.gz",
                                 "usr/lib/systemd/system/vantelo-image-service.service",
                                 "usr/lib/systemd/user/vantelo-image-service.socket",
                                 "usr/lib/systemd/user/vantelo-image-service.service",
                                 "usr/share/doc/vantelo-image-service/copyright",
                                 "usr/share/doc/vantelo-image-service/changelog.Debian.gz",
                                 // What README's administrator sections copy.
                                 "usr/share/doc/vantelo-image-service/examples/nginx/"
                                 "vantelo-image-service.conf",
                                 "usr/share/doc/vantelo-image-service/examples/cluster/"
                                 "instance.conf",
                                 "usr/share/doc/vantelo-image-service/examples/cluster/"
                                 "vantelo-image-service-cluster.conf",
                                 "usr/share/doc/vantelo-image-service/examples/cluster/"
                                 "pgpass-credential.conf",
                                 "etc/vantelo-image-service.conf"};
    for (const char* file : files)
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + QLatin1String(file)).isFile()) << file;
    // Every file of the package that README tells the administrator to copy or run is in it.
    QFile readme(testsupport::sourceDir() + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    int named = 0;
    for (const auto& m :
         QRegularExpression(QStringLiteral("/usr/(share/doc|lib)/vantelo-image-service[^\\s`)]*"))
             .globalMatch(text)) {
        const QString path = m.captured(0);
        if (path.endsWith(QLatin1Char('/')))
            continue;
        ++named;
        EXPECT_TRUE(QFileInfo(root + path).isFile()) << "README names " << path.toStdString();
    }
    EXPECT_GT(named, 0);
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/usr/lib/systemd/user/sockets.target.wants/"
                                              "vantelo-image-service.socket"))
                  .symLinkTarget(),
              root + QStringLiteral("/usr/lib/systemd/user/vantelo-image-service.socket"));
    // Each user's manager gives the socket that user's own port: an executable generator.
    const QFileInfo generator(
        root + QStringLiteral("/usr/lib/systemd/user-generators/vantelo-image-service"));
    EXPECT_TRUE(generator.isFile() && generator.isExecutable());
    // The program's package holds none of it.
    EXPECT_FALSE(
        QFileInfo::exists(out.filePath(QStringLiteral("root/usr/bin/vantelo-image-service"))));

    auto field = [](const QString& package, const char* name) {
        return runTool(QStringLiteral("dpkg-deb"),
                       {QStringLiteral("-f"), package, QLatin1String(name)})
            .output;
    };
    for (const char* library : {"libsqlite3-0", "libsodium23", "libpng16-16", "libjpeg62-turbo"})
        EXPECT_TRUE(field(deb, "Depends").contains(QLatin1String(library))) << library;
    EXPECT_FALSE(field(deb, "Depends").contains(QLatin1String("qt6"))) << "no Qt in the service";
    EXPECT_TRUE(field(deb, "Description").startsWith(QLatin1String("Image service")));
    EXPECT_TRUE(field(programDeb, "Recommends").contains(QLatin1String("vantelo-image-service")));
    EXPECT_TRUE(runTool(QStringLiteral("dpkg-deb"),
                        {QStringLiteral("-I"), deb, QStringLiteral("conffiles")})
                    .output.contains(QLatin1String("/etc/vantelo-image-service.conf")));

    const ToolRun lintian = runTool(QStringLiteral("lintian"), {deb}, 170000);
    EXPECT_EQ(lintian.exitCode, 0) << lintian.output.toStdString();
    const ToolRun help = runTool(root + QStringLiteral("/usr/bin/vantelo-image-service"),
                                 {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.contains(QLatin1String("serve")));
}

// The words of a licence text, without layout (the copyright file indents and marks blank
// lines with " .").
QStringList licenceWords(const QString& text)
{
    QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    words.removeAll(QStringLiteral("."));
    return words;
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString gunzip(const QString& path)
{
    return runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), path}).output;
}

// What a distribution asks of a package: its own checker finds no error, the licence and a
// changelog come with it, the program has a manual page, and every place that shows the
// version shows the same one.
TEST(Package, DistributionChecksPassAndOneVersionShowsEverywhere)
{
    QTemporaryDir out;
    QString deb;
    ASSERT_NO_FATAL_FAILURE(packAndUnpack(out, &deb));
    const QString root = out.filePath(QStringLiteral("root"));
    const QString doc = root + QStringLiteral("/usr/share/doc/vantelo/");

    // Warnings are allowed; errors are not (lintian ends with 1 on one).
    const ToolRun lintian = runTool(QStringLiteral("lintian"), {deb}, 170000);
    EXPECT_EQ(lintian.exitCode, 0) << lintian.output.toStdString();
    EXPECT_FALSE(lintian.output.contains(
        QRegularExpression(QStringLiteral("^E: "), QRegularExpression::MultilineOption)))
        << lintian.output.toStdString();

    // The copyright file is the machine-readable kind and carries the licence of the sources.
    const QString copyright = readFile(doc + QStringLiteral("copyright"));
    EXPECT_TRUE(copyright.startsWith(QLatin1String(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
    const QString licence = readFile(sourceDir + QStringLiteral("/LICENSE"));
    const qsizetype grant = licence.indexOf(QLatin1String("Permission is hereby granted"));
    const qsizetype copied = copyright.indexOf(QLatin1String("Permission is hereby granted"));
    ASSERT_GE(grant, 0);
    ASSERT_GE(copied, 0);
    EXPECT_EQ(licenceWords(copyright.mid(copied)), licenceWords(licence.mid(grant)));
    EXPECT_TRUE(licence.contains(QLatin1String("Copyright (c) 2026 The Vantelo developers")));
    const QString maintainer = runTool(QStringLiteral("dpkg-deb"),
                                       {QStringLiteral("-f"), deb, QStringLiteral("Maintainer")})
                                   .output.trimmed();
    EXPECT_FALSE(maintainer.contains(QLatin1String("localhost"))) << maintainer.toStdString();

    // The version as the program, the package, its changelog, the manual page and the
    // metainfo show it.
    const ToolRun version =
        runTool(root + QStringLiteral("/usr/bin/vantelo"), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    const QString program = version.output.section(QLatin1Char(' '), 1).trimmed();
    EXPECT_EQ(version.output, QStringLiteral("vantelo %1\n").arg(program));
    EXPECT_FALSE(program.isEmpty());
    const QString packageVersion =
        runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Version")})
            .output.trimmed();
    EXPECT_EQ(packageVersion, program + QStringLiteral("-1"));
    const QString changelog = gunzip(doc + QStringLiteral("changelog.Debian.gz"));
    EXPECT_TRUE(changelog.startsWith(QStringLiteral("vantelo (%1) ").arg(packageVersion)))
        << changelog.toStdString();
    const QString manual = gunzip(root + QStringLiteral("/usr/share/man/man1/vantelo.1.gz"));
    EXPECT_TRUE(manual.startsWith(QStringLiteral(".TH VANTELO 1 ")));
    EXPECT_TRUE(manual.section(QLatin1Char('\n'), 0, 0)
                    .contains(QStringLiteral("\"Vantelo %1\"").arg(program)))
        << manual.section(QLatin1Char('\n'), 0, 0).toStdString();
    // The manual names the four command forms (roff writes a minus as \-).
    for (const char* form : {"\\-tray", "\\-capture", "\\-\\-help", "\\-\\-version"})
        EXPECT_TRUE(manual.contains(QLatin1String(form))) << form;
    const QString metainfo =
        readFile(root + QStringLiteral("/usr/share/metainfo/org.vantelo.vantelo.metainfo.xml"));
    EXPECT_TRUE(metainfo.contains(QStringLiteral("<release version=\"%1\"").arg(program)))
        << metainfo.toStdString();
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
    EXPECT_TRUE(fileContains(testsupport::programUnderTest(), "VANTELO_PROBE"));
    EXPECT_TRUE(fileContains(testsupport::programUnderTest(), "VANTELO_SERVICE_URL"));
    EXPECT_TRUE(fileContains(testsupport::programUnderTest(), "VANTELO_STAMPS"));

    QTemporaryDir out;
    ASSERT_NO_FATAL_FAILURE(packAndUnpack(out));
    // An empty build address is the user's own local service.
    const QString builtIn =
        QStringLiteral(VANTELO_BUILT_IN_SERVICE).isEmpty()
            ? QStringLiteral("http://127.0.0.1:%1/").arg(20000 + ::getuid() % 12768)
            : QStringLiteral(VANTELO_BUILT_IN_SERVICE);
    for (const QString& binary :
         {testsupport::installedProgram(), out.filePath(QStringLiteral("root/usr/bin/vantelo"))}) {
        SCOPED_TRACE(binary.toStdString());
        EXPECT_FALSE(fileContains(binary, "VANTELO_PROBE"));
        EXPECT_FALSE(fileContains(binary, "VANTELO_SERVICE_URL"));
        EXPECT_FALSE(fileContains(binary, "VANTELO_STAMPS"));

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

} // namespace package_test_e2e
