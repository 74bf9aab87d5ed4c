// GNOME Shell, headless (tools/wayland-desktop.sh --desktop gnome): the real program with the
// desktop's own portal and the AppIndicator extension's tray, a keyboard and a pointer through
// Mutter's remote desktop. The screenshot permission is the desktop's own: set in its permission
// store as its dialog leaves it, or answered in that dialog.
#include "PortalDesktop.h"
#include "ScreenshotCalls.h"
#include "TrayMenu.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>

#include <iostream>
#include <optional>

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
        const QDBusMessage created = call(QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
                                          QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                          QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
                                          QStringLiteral("CreateSession"), {});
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
        const QDBusMessage cast =
            call(QStringLiteral("org.gnome.Mutter.ScreenCast"),
                 QStringLiteral("/org/gnome/Mutter/ScreenCast"),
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
                return session("NotifyPointerMotionAbsolute",
                               {stream_, double(p.x()), double(p.y())})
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
    static void settle()
    {
        testsupport::waitFor([] { return false; }, 30);
    }

    QString session_;
    QString stream_;
    QString error_;
    bool ready_ = false;
};

// The permission forgotten, as on the first screenshot a program ever asks for: the desktop asks
// the user.
bool forgetScreenshotPermission()
{
    QDBusMessage remove = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("DeletePermission"));
    remove.setArguments({QStringLiteral("screenshot"), QStringLiteral("screenshot"), QString()});
    return QDBusConnection::sessionBus().call(remove).type() == QDBusMessage::ReplyMessage;
}

// What the store holds for programs outside a sandbox, as the desktop's dialog left it.
QString screenshotPermission()
{
    return run(QStringLiteral("gdbus"),
               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                QStringLiteral("--object-path"),
                QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.impl.portal.PermissionStore.Lookup"),
                QStringLiteral("screenshot"), QStringLiteral("screenshot")})
        .trimmed();
}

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
            gsettings.start(
                QStringLiteral("gsettings"),
                QStringList{QStringLiteral("set"), QStringLiteral("org.gnome.desktop.background")} +
                    set);
            if (!gsettings.waitForFinished(5000) || gsettings.exitCode() != 0)
                return false;
        }
        return true;
    }
    // Out of the overview the shell starts in, through its Activities button, as a hand leaves
    // it. (In the overview the overlay would be one of its windows, under the shell's own.)
    static void leaveOverview(desktopinput::Input& input)
    {
        const auto active = [] {
            return traymenu::property(
                       QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                       QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive"))
                .toBool();
        };
        if (active())
            input.click(QPoint(50, 15));
        ASSERT_TRUE(waitFor([&] { return !active(); })) << "the overview stays";
    }
};

// The whole road on the keyboard and the pointer of a remote-desktop session: the tray menu's
// capture and the command a custom shortcut runs, a dragged region, a typed comment and Upload;
// the service, the alert and the clipboard.
TEST_F(GnomeDesktop, CaptureDragCommentUploadReachServiceAlertAndClipboard)
{
    MutterInput input;
    ASSERT_TRUE(input.ready()) << input.error().toStdString();
    ASSERT_NO_FATAL_FAILURE(leaveOverview(input));
    QString url;
    ASSERT_NO_FATAL_FAILURE(walkTheRoad(
        input,
        [&](int n) {
            if (n == 2)
                run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
            else
                clickTrayCapture();
        },
        url));
    // The address outlives the program on both clipboards once wl-copy was given a focus;
    // Mutter does not always give it one (then the address lasted as long as the program).
    if (wlCopyServed_) {
        EXPECT_EQ(waylandClipboard(), url);
        EXPECT_EQ(xClipboard(), url);
    }
}

TEST_F(GnomeDesktop, TheLineSaysToBindTheCommandAndTheTrayMenusCaptureCoversTheScreen)
{
    const QStringList folders = {QDir::homePath(), QStringLiteral("/tmp"), home_.path()};
    const QSet<QString> before = pictureFiles(folders);
    ASSERT_NO_FATAL_FAILURE(startApp());

    // The program's own item: an earlier test's may still be on the watcher's list.
    const traymenu::Item item = traymenu::itemOf(app_.pid());
    ASSERT_FALSE(item.service.isEmpty())
        << "no tray item: " << traymenu::registeredItems().join(QLatin1Char(' ')).toStdString();
    int captureId = -1;
    QStringList labels;
    // The menu is exported a moment after the item.
    waitFor([&] {
        labels.clear();
        for (const traymenu::Entry& e : traymenu::entries(item)) {
            labels << e.label;
            if (e.label.startsWith(QLatin1String("Screen Capture")))
                captureId = e.id;
        }
        return captureId >= 0;
    });
    ASSERT_GE(captureId, 0) << labels.join(QStringLiteral(" | ")).toStdString();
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
    traymenu::click(item, captureId);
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
    // Settings has no switch for a program outside a sandbox: the box names none.
    EXPECT_FALSE(text.contains(QLatin1String("Settings"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("DeletePermission screenshot screenshot")))
        << text.toStdString();
    EXPECT_FALSE(overlayShown());
}

// The desktop's own dialog ("Allow ... to take screenshots?", Deny focused) read for twenty
// seconds, then Allow chosen on the keyboard: the overlay comes with the screen as it is then,
// and the portal's file does not stay.
TEST_F(GnomeDesktop, ThePortalsDialogAllowedAfterTwentySecondsGivesTheOverlayAndNoFile)
{
    MutterInput input;
    ASSERT_TRUE(input.ready()) << input.error().toStdString();
    const QStringList folders = {QDir::homePath(), QDir::homePath() + QStringLiteral("/Pictures"),
                                 QStringLiteral("/tmp"), home_.path()};
    const QSet<QString> before = pictureFiles(folders);
    ASSERT_TRUE(forgetScreenshotPermission());
    testsupport::MethodCalls dialogs(QStringLiteral("org.freedesktop.impl.portal.Access"),
                                     QStringLiteral("AccessDialog"));
    ASSERT_NO_FATAL_FAILURE(startApp());
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([&] { return dialogs.count() == 1; }, 20000))
        << "the desktop asked nothing: " << boxes().toStdString();
    // The person reads the dialog: longer than any limit the program might set itself.
    waitFor([] { return false; }, 20000);
    EXPECT_FALSE(boxes().contains(QLatin1String("could not be copied"))) << boxes().toStdString();
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(capture().value(QStringLiteral("grabCount")).toInt(-1), 0);

    // From Deny to Allow, and Enter.
    input.tap(KEY_TAB);
    input.tap(KEY_ENTER);
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }, 20000)) << boxes().toStdString();
    EXPECT_TRUE(screenshotPermission().contains(QLatin1String("'': ['yes']")))
        << screenshotPermission().toStdString();
    EXPECT_EQ(rectOf(capture().value(QStringLiteral("form2Frame"))), screen_);
    // On the screen, the frozen picture. Compared above the pointer, which the shell leaves in
    // the middle of the screen.
    const QImage picture = frozen();
    const QRect abovePointer(0, 0, screen_.width(), screen_.height() / 3);
    EXPECT_TRUE(waitFor([&] {
        const QImage shown = portaldesktop::desktopScreenshot();
        return !shown.isNull() && shown.copy(abovePointer) == picture.copy(abovePointer);
    })) << "the overlay does not show the frozen screen";
    ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
    ASSERT_EQ(app_.waitForExit(), 0);
    const QSet<QString> left = pictureFiles(folders) - before;
    EXPECT_TRUE(left.isEmpty()) << QStringList(left.values()).join(QLatin1Char(' ')).toStdString();
}

// Deny in the desktop's own dialog, then a second capture, which the desktop refuses without
// asking again: both are said in plain words with the way back, and no overlay comes. The
// command the box gives, run as the user would paste it, brings the dialog back, and Allow
// the overlay.
TEST_F(GnomeDesktop, DenyInThePortalsDialogIsSaidInPlainWordsAndTheBoxsCommandUndoesIt)
{
    MutterInput input;
    ASSERT_TRUE(input.ready()) << input.error().toStdString();
    ASSERT_TRUE(forgetScreenshotPermission());
    testsupport::MethodCalls dialogs(QStringLiteral("org.freedesktop.impl.portal.Access"),
                                     QStringLiteral("AccessDialog"));
    ASSERT_NO_FATAL_FAILURE(startApp());
    QString text;
    for (int capture = 1; capture <= 2; ++capture) {
        SCOPED_TRACE(capture);
        run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
        if (capture == 1) {
            ASSERT_TRUE(waitFor([&] { return dialogs.count() == 1; }, 20000));
            // Deny has the focus.
            input.tap(KEY_ENTER);
        }
        ASSERT_TRUE(waitFor(
            [&] {
                text = boxes();
                return text.count(QLatin1String("could not be copied")) == capture;
            },
            20000))
            << text.toStdString();
        EXPECT_EQ(text.count(QLatin1String("the desktop refused screenshots to Vantelo")), capture)
            << text.toStdString();
        EXPECT_FALSE(overlayShown());
    }
    EXPECT_EQ(dialogs.count(), 1) << "the desktop asked again";
    EXPECT_TRUE(screenshotPermission().contains(QLatin1String("'': ['no']")))
        << screenshotPermission().toStdString();

    // The command stands on a line of its own.
    QString command;
    for (const QJsonValue& shown : app_.state().value(QStringLiteral("messageBoxes")).toArray())
        for (const QString& line : shown.toString().split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("gdbus call")))
                command = line;
    ASSERT_FALSE(command.isEmpty()) << text.toStdString();
    QProcess shell;
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    ASSERT_TRUE(shell.waitForFinished(10000));
    ASSERT_EQ(shell.exitCode(), 0)
        << command.toStdString() << ": " << shell.readAllStandardError().toStdString();
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([&] { return dialogs.count() == 2; }, 20000))
        << "the desktop did not ask again: " << screenshotPermission().toStdString();
    input.tap(KEY_TAB);
    input.tap(KEY_ENTER);
    EXPECT_TRUE(waitFor([this] { return overlayShown(); }, 20000)) << boxes().toStdString();
}

// A seat without a keyboard (a remote-desktop session that only points): wl-copy cannot set the
// clipboard there, which is said once; the address still reaches the programs that paste.
TEST_F(GnomeDesktop, WithoutAKeyboardWlCopyFailsOnceAndTheAddressStillReachesOtherPrograms)
{
    std::optional<MutterInput> pointer(std::in_place);
    ASSERT_TRUE(pointer->ready()) << pointer->error().toStdString();
    ASSERT_NO_FATAL_FAILURE(leaveOverview(*pointer));
    ASSERT_NO_FATAL_FAILURE(startApp());
    QStringList urls;
    for (int upload = 1; upload <= 2; ++upload) {
        SCOPED_TRACE(upload);
        ASSERT_NO_FATAL_FAILURE(clickTrayCapture());
        ASSERT_TRUE(waitFor([this] { return overlayShown(); }, 20000)) << boxes().toStdString();
        pointer->drag(QRect(300, 200, 120, 80));
        QRect button;
        ASSERT_TRUE(waitFor([&] {
            const QRect previous = button;
            button = control("Button1");
            return !capture().value(QStringLiteral("selecting")).toBool(true) &&
                   !button.isEmpty() && button == previous;
        }));
        pointer->click(button.center());
        ASSERT_TRUE(waitFor([&] { return service_.uploads().size() == upload; }, 20000));
        urls << service_.baseUrl() + QStringLiteral("i/") +
                    service_.uploads().last().toObject().value(QStringLiteral("name")).toString();
        EXPECT_TRUE(waitFor([&] { return xClipboard() == urls.last(); }))
            << xClipboard().toStdString();
    }
    // Said once, in the program's words: where the address is all the same.
    const QString text = boxes();
    EXPECT_EQ(text.count(QLatin1String("wl-copy said")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("This seat has no keyboard"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("on the clipboard all the same")))
        << text.toStdString();
    // A keyboard on the seat, as a Wayland program that pastes needs one.
    pointer.reset();
    MutterInput keyboard;
    ASSERT_TRUE(keyboard.ready());
    keyboard.tap(KEY_LEFTSHIFT);
    EXPECT_TRUE(waitFor([&] { return waylandClipboard() == urls.last(); }))
        << "Wayland: " << waylandClipboard().toStdString();
    EXPECT_EQ(xClipboard(), urls.last());
}

} // namespace gnome_desktop_test
