#pragma once

// What the tests on the desktops with their own portal share (KDE Plasma, GNOME): pictures of
// the screen through the desktop's own Screenshot portal, asked by the test itself, the files
// anyone could have left, and the real program with its probe.

#include "platform/wayland/Portal.h"
#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace portaldesktop {

using testsupport::AppProcess;
using testsupport::ImageService;

inline QRect rectOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

// The whole screen through the desktop's portal; the file it writes goes once read.
inline QImage desktopScreenshot()
{
    const platform::portal::Response answer = platform::portal::request(
        QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"), {QString()}, {{QStringLiteral("interactive"), false}}, 15000);
    const QString file = QUrl(answer.results.value(QStringLiteral("uri")).toString()).toLocalFile();
    if (!answer.answered || answer.code != 0 || file.isEmpty())
        return {};
    QImage image(file);
    QFile::remove(file);
    return image.convertToFormat(QImage::Format_RGB32);
}

// The screenshots anyone could have left: names in the home folder, its Pictures and /tmp.
inline QSet<QString> pictureFiles(const QStringList& folders)
{
    QSet<QString> found;
    for (const QString& folder : folders)
        for (const QString& name : QDir(folder).entryList(
                 {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden))
            found.insert(folder + QLatin1Char('/') + name);
    return found;
}

class PortalDesktop : public ::testing::Test
{
protected:
    // `desktop` is XDG_CURRENT_DESKTOP as tools/wayland-desktop.sh sets it.
    void startOn(const char* desktop)
    {
        ASSERT_EQ(qgetenv("XDG_CURRENT_DESKTOP"), QByteArray(desktop))
            << "run through tools/wayland-desktop.sh --desktop";
        ASSERT_TRUE(service_.isRunning());
        screen_ = QRect(QPoint(0, 0), desktopScreenshot().size());
        ASSERT_FALSE(screen_.isEmpty()) << "the desktop's portal gave no screenshot";
    }
    void TearDown() override
    {
        if (app_.isRunning()) {
            ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
            app_.waitForExit();
        }
    }
    void startApp()
    {
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL",
                                              service_.baseUrl().toLocal8Bit());
        app_.start({QStringLiteral("-tray")});
        ASSERT_TRUE(app_.waitUntilReady());
    }
    QJsonObject capture() const { return app_.ask("capture"); }
    bool overlayShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               s.value(QStringLiteral("selecting")).toBool();
    }
    QImage frozen() const
    {
        return QImage::fromData(
                   QByteArray::fromBase64(
                       app_.ask("picture").value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    ImageService service_;
    QTemporaryDir home_;
    AppProcess app_{home_.path()};
    QRect screen_;
};

} // namespace portaldesktop
