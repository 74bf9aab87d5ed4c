// GNOME Shell, headless (tools/wayland-desktop.sh --desktop gnome): the real program with the
// desktop's own portal and the AppIndicator extension's tray. The screenshot permission is the
// desktop's own, set in its permission store as Settings would.
#include "PortalDesktop.h"
#include "support/TestSupport.h"
#include "TrayMenu.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QUrl>

#include <iostream>

namespace gnome_desktop_test {

using portaldesktop::pictureFiles;
using portaldesktop::rectOf;
using testsupport::run;
using testsupport::waitFor;

// What the user allowed or denied in the desktop's first-use dialog.
bool setScreenshotPermission(const QString& answer)
{
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("SetPermission"));
    set.setArguments({QStringLiteral("screenshot"), true, QStringLiteral("screenshot"), QString(),
                      QStringList{answer}});
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

// A keyboard and a pointer through Mutter's remote desktop, as a remote-desktop program makes
// them: the seat has them while the session runs. Absolute moves need a screen cast of the
// monitor in the same session (which needs pipewire); its picture is never read.
class MutterInput final : public desktopinput::Input
{
public:
    MutterInput()
    {
        const QDBusMessage created = call(
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
            QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"), {});
        if (created.type() != QDBusMessage::ReplyMessage)
            return;
        session_ = created.arguments().at(0).value<QDBusObjectPath>().path();
        const QDBusMessage id =
            call(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), session_,
                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                  QStringLiteral("SessionId")});
        if (id.type() != QDBusMessage::ReplyMessage)
            return;
        const QString sessionId = id.arguments().at(0).value<QDBusVariant>().variant().toString();
        const QDBusMessage cast = call(
            QStringLiteral("org.gnome.Mutter.ScreenCast"), QStringLiteral("/org/gnome/Mutter/ScreenCast"),
            QStringLiteral("org.gnome.Mutter.ScreenCast"), QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("remote-desktop-session-id"), sessionId}}});
        if (cast.type() != QDBusMessage::ReplyMessage)
            return;
        // The monitor the shell was started with, by its connector's empty name: the primary.
        const QDBusMessage stream =
            call(QStringLiteral("org.gnome.Mutter.ScreenCast"),
                 cast.arguments().at(0).value<QDBusObjectPath>().path(),
                 QStringLiteral("org.gnome.Mutter.ScreenCast.Session"),
                 QStringLiteral("RecordMonitor"), {QString(), QVariantMap()});
        if (stream.type() != QDBusMessage::ReplyMessage)
            return;
        stream_ = stream.arguments().at(0).value<QDBusObjectPath>().path();
        ready_ = session("Start", {}).type() == QDBusMessage::ReplyMessage;
    }
    ~MutterInput() override
    {
        if (!session_.isEmpty())
            session("Stop", {});
    }
    MutterInput(const MutterInput&) = delete;
    MutterInput& operator=(const MutterInput&) = delete;

    bool ready() const override { return ready_; }
    QString error() const { return error_; }
    void moveTo(QPoint p) override
    {
        // The stream is usable a moment after the start.
        testsupport::waitFor(
            [&] {
                return session("NotifyPointerMotionAbsolute", {stream_, double(p.x()), double(p.y())})
                           .type() == QDBusMessage::ReplyMessage;
            },
            5000);
        settle();
    }
    void button(bool pressed) override
    {
        session("NotifyPointerButton", {int(BTN_LEFT), pressed});
        settle();
    }
    void key(unsigned code, bool pressed) override
    {
        session("NotifyKeyboardKeycode", {code, pressed});
        settle();
    }

private:
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage answer = QDBusConnection::sessionBus().call(message);
        if (answer.type() != QDBusMessage::ReplyMessage)
            error_ = method + QStringLiteral(": ") + answer.errorMessage();
        return answer;
    }
    QDBusMessage session(const char* method, const QVariantList& arguments)
    {
        return call(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), session_,
                    QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                    QString::fromLatin1(method), arguments);
    }
    // The shell takes the events in on a thread of its own.
    static void settle() { testsupport::waitFor([] { return false; }, 30); }

    QString session_;
    QString stream_;
    QString error_;
    bool ready_ = false;
};

class GnomeDesktop : public portaldesktop::PortalDesktop
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(setScreenshotPermission(QStringLiteral("yes")));
        ASSERT_NO_FATAL_FAILURE(startOn("GNOME"));
    }
    // The background as Settings sets it, unscaled.
    bool showWallpaper(const QString& file) override
    {
        const QString uri = QUrl::fromLocalFile(file).toString();
        for (const QStringList& set :
             {QStringList{QStringLiteral("picture-options"), QStringLiteral("centered")},
              QStringList{QStringLiteral("picture-uri"), uri},
              QStringList{QStringLiteral("picture-uri-dark"), uri}}) {
            QProcess gsettings;
            gsettings.start(QStringLiteral("gsettings"),
                            QStringList{QStringLiteral("set"),
                                        QStringLiteral("org.gnome.desktop.background")} +
                                set);
            if (!gsettings.waitForFinished(5000) || gsettings.exitCode() != 0)
                return false;
        }
        return true;
    }
    // The tray menu's capture, as the AppIndicator extension sends its click.
    void clickTrayCapture(int itemsBefore)
    {
        QStringList items;
        ASSERT_TRUE(waitFor([&] {
            items = traymenu::registeredItems();
            return items.size() == itemsBefore + 1;
        })) << "no tray item";
        int captureId = -1;
        ASSERT_TRUE(waitFor([&] {
            for (const traymenu::Entry& e : traymenu::entries(traymenu::item(items.last())))
                if (e.label.startsWith(QLatin1String("Screen Capture")))
                    captureId = e.id;
            return captureId >= 0;
        }));
        traymenu::click(traymenu::item(items.last()), captureId);
    }
};

// The whole road on the keyboard and the pointer of a remote-desktop session: the tray menu's
// capture and the command a custom shortcut runs, a dragged region, a typed comment and Upload;
// the service, the alert and the clipboard.
TEST_F(GnomeDesktop, CaptureDragCommentUploadReachServiceAlertAndClipboard)
{
    MutterInput input;
    ASSERT_TRUE(input.ready()) << input.error().toStdString();
    // The shell starts in its overview, with no windows open; Escape leaves it for the desktop.
    input.tap(KEY_ESC);
    const int itemsBefore = int(traymenu::registeredItems().size());
    QString url;
    ASSERT_NO_FATAL_FAILURE(walkTheRoad(
        input,
        [&](int n) {
            if (n == 2)
                run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
            else
                clickTrayCapture(itemsBefore);
        },
        url));
    // The address outlives the program on both clipboards.
    EXPECT_EQ(waylandClipboard(), url);
    EXPECT_EQ(xClipboard(), url);
}

TEST_F(GnomeDesktop, TheLineSaysToBindTheCommandAndTheTrayMenusCaptureCoversTheScreen)
{
    const QStringList folders = {QDir::homePath(), QStringLiteral("/tmp"), home_.path()};
    const QSet<QString> before = pictureFiles(folders);
    const int itemsBefore = int(traymenu::registeredItems().size());
    ASSERT_NO_FATAL_FAILURE(startApp());

    QStringList items;
    ASSERT_TRUE(waitFor([&] {
        items = traymenu::registeredItems();
        return items.size() == itemsBefore + 1;
    })) << "no tray item: "
        << items.join(QLatin1Char(' ')).toStdString();
    int captureId = -1;
    QStringList labels;
    // The menu is exported a moment after the item.
    waitFor([&] {
        labels.clear();
        for (const traymenu::Entry& e : traymenu::entries(traymenu::item(items.last()))) {
            labels << e.label;
            if (e.label.startsWith(QLatin1String("Screen Capture")))
                captureId = e.id;
        }
        return captureId >= 0;
    });
    ASSERT_GE(captureId, 0) << labels.join(QStringLiteral(" | ")).toStdString()
                            << " items: " << items.join(QLatin1Char(' ')).toStdString();
    // GNOME binds no combination for a program: the window says how to bind the command.
    QString line;
    EXPECT_TRUE(waitFor([&] {
        line = app_.state().value(QStringLiteral("hotkeyState")).toString();
        return line.contains(QLatin1String("vantelo -capture"));
    })) << line.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Screen Capture")))
        << labels.join(QStringLiteral(" | ")).toStdString();
    std::cout << "[ gnome ] state line: \"" << line.toStdString() << "\"\n";

    QElapsedTimer clock;
    clock.start();
    traymenu::click(traymenu::item(items.last()), captureId);
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }, 20000)) << boxes().toStdString();
    std::cout << "[ gnome ] tray menu to overlay: " << clock.elapsed() << " ms\n";
    EXPECT_EQ(rectOf(capture().value(QStringLiteral("form2Frame"))), screen_);
    // The top bar's place shows the frozen top bar: the overlay is over it.
    const QImage picture = frozen();
    const QRect bar(0, 0, screen_.width(), 30);
    EXPECT_TRUE(waitFor([&] {
        const QImage shown = portaldesktop::desktopScreenshot();
        return !shown.isNull() && shown.copy(bar) == picture.copy(bar);
    })) << "the top bar is not under the overlay";

    ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
    ASSERT_EQ(app_.waitForExit(), 0);
    const QSet<QString> left = pictureFiles(folders) - before;
    EXPECT_TRUE(left.isEmpty()) << QStringList(left.values()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(GnomeDesktop, ADeniedPermissionIsSaidInPlainWordsWithTheWayBack)
{
    ASSERT_TRUE(setScreenshotPermission(QStringLiteral("no")));
    ASSERT_NO_FATAL_FAILURE(startApp());
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    QString text;
    ASSERT_TRUE(waitFor(
        [&] {
            text = boxes();
            return text.contains(QLatin1String("could not be copied"));
        },
        20000))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("the desktop refused screenshots to Vantelo")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Settings, Apps, Vantelo"))) << text.toStdString();
    EXPECT_FALSE(overlayShown());
}

} // namespace gnome_desktop_test
