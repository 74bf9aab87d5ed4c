// KDE Plasma, headless (tools/wayland-desktop.sh --desktop kde): the real program with the
// desktop's own portal, tray and panel.
#include "PortalDesktop.h"
#include "ScreenshotCalls.h"
#include "TrayMenu.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace kde_desktop_test {

using portaldesktop::desktopScreenshot;
using portaldesktop::pictureFiles;
using portaldesktop::rectOf;
using testsupport::run;
using testsupport::waitFor;

// Real key presses and a real pointer through KWin's fake input, as a keyboard and a mouse would
// make them.
class KwinInput final : public desktopinput::Input
{
public:
    KwinInput()
    {
        device_.start(QStringLiteral(VANTELO_KWIN_FAKE_INPUT), {});
        ready_ = testsupport::waitForLine(device_, "ready");
    }
    ~KwinInput() override
    {
        device_.closeWriteChannel();
        if (!device_.waitForFinished(3000))
            device_.kill();
    }
    KwinInput(const KwinInput&) = delete;
    KwinInput& operator=(const KwinInput&) = delete;
    bool ready() const override { return ready_; }
    void moveTo(QPoint p) override { tell(QStringLiteral("move %1 %2").arg(p.x()).arg(p.y())); }
    void button(bool pressed) override
    {
        tell(pressed ? QStringLiteral("press") : QStringLiteral("release"));
    }
    void key(unsigned code, bool pressed) override
    {
        tell(QStringLiteral("%1 %2")
                 .arg(pressed ? QStringLiteral("down") : QStringLiteral("up"))
                 .arg(code));
    }

private:
    void tell(const QString& command)
    {
        device_.write(command.toLatin1() + '\n');
        testsupport::waitForLine(device_, "done");
    }
    QProcess device_;
    bool ready_ = false;
};

class KdeDesktop : public portaldesktop::PortalDesktop
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startOn("KDE")); }
    // Plasma's wallpaper, through its shell's own scripting, unscaled.
    bool showWallpaper(const QString& file) override
    {
        const QString script =
            QStringLiteral("desktops().forEach(function (d) { d.wallpaperPlugin = 'org.kde.image'; "
                           "d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General']; "
                           "d.writeConfig('FillMode', 6); d.writeConfig('Image', '%1'); });")
                .arg(QUrl::fromLocalFile(file).toString());
        QDBusMessage evaluate = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
            QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
        evaluate.setArguments({script});
        const QDBusMessage answer = QDBusConnection::sessionBus().call(evaluate);
        if (answer.type() != QDBusMessage::ReplyMessage)
            std::cout << "[ kde ] the wallpaper script: " << answer.errorMessage().toStdString()
                      << "\n";
        return answer.type() == QDBusMessage::ReplyMessage;
    }
};

// The whole road on the keyboard and the pointer: the tray menu's capture and Alt+S, a dragged
// region, a typed comment and Upload; the service, the alert and the clipboard.
TEST_F(KdeDesktop, CaptureDragCommentUploadReachServiceAlertAndClipboard)
{
    KwinInput input;
    ASSERT_TRUE(input.ready()) << "KWin offers no fake input to the tests";
    QString url;
    ASSERT_NO_FATAL_FAILURE(walkTheRoad(
        input,
        [&](int n) {
            if (n == 1)
                input.chord(KEY_LEFTALT, KEY_S);
            else
                clickTrayCapture();
        },
        url));
    // The address outlives the program on the Wayland clipboard. (KWin hands it to X programs
    // when one of them has the focus, which a pasting X program has.)
    EXPECT_TRUE(wlCopyServed_) << "wl-copy waited on KWin, which offers it the clipboard directly";
    EXPECT_EQ(waylandClipboard(), url);
}

TEST_F(KdeDesktop, TheTrayMenusCaptureFreezesTheScreenOverThePanelAndLeavesNoFileBehind)
{
    const QStringList folders = {QDir::homePath(), QDir::homePath() + QStringLiteral("/Pictures"),
                                 QStringLiteral("/tmp"), home_.path()};
    const QSet<QString> before = pictureFiles(folders);
    ASSERT_NO_FATAL_FAILURE(startApp());

    // The panel's tray holds the program's item (an earlier test's may still be listed); its
    // menu starts a capture.
    const traymenu::Item item = traymenu::itemOf(app_.pid());
    ASSERT_FALSE(item.menuPath.isEmpty())
        << traymenu::registeredItems().join(QLatin1Char(' ')).toStdString();
    int captureId = -1;
    QStringList labels;
    for (const traymenu::Entry& e : traymenu::entries(item)) {
        labels << e.label;
        if (e.label.startsWith(QLatin1String("Screen Capture")))
            captureId = e.id;
    }
    ASSERT_GE(captureId, 0) << labels.join(QStringLiteral(" | ")).toStdString();

    // The desktop's answer about Alt+S, as the options window and the menu tell it.
    const QString line = app_.state().value(QStringLiteral("hotkeyState")).toString();
    std::cout << "[ kde ] hotkey state line: \"" << line.toStdString() << "\", menu item: \""
              << labels.join(QStringLiteral(" | ")).toStdString() << "\"\n";
    EXPECT_FALSE(line.isEmpty()) << "the state line says nothing of the desktop's answer";

    traymenu::click(item, captureId);
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }, 20000))
        << "no overlay: "
        << QJsonDocument(app_.state().value(QStringLiteral("messageBoxes")).toArray())
               .toJson()
               .toStdString();
    EXPECT_EQ(rectOf(capture().value(QStringLiteral("form2Frame"))), screen_)
        << "the overlay does not cover the output";
    const QImage picture = frozen();
    ASSERT_EQ(picture.size(), screen_.size());
    // On the screen now, the panel's place shows the frozen panel: the overlay is over it.
    const QRect panel(0, screen_.height() - 40, screen_.width(), 40);
    QImage shown;
    EXPECT_TRUE(waitFor([&] {
        shown = desktopScreenshot();
        return !shown.isNull() && shown.copy(panel) == picture.copy(panel);
    })) << "the panel is not under the overlay";

    // A second capture over the first, then the program ends with the overlay open: neither
    // leaves the desktop's screenshot file anywhere.
    QElapsedTimer clock;
    clock.start();
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor(
        [this] { return capture().value(QStringLiteral("grabCount")).toInt() == 2; }, 20000));
    std::cout << "[ kde ] vantelo -capture to a new frozen picture: " << clock.elapsed() << " ms\n";
    ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
    ASSERT_EQ(app_.waitForExit(), 0);
    const QSet<QString> left = pictureFiles(folders) - before;
    EXPECT_TRUE(left.isEmpty()) << QStringList(left.values()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(KdeDesktop, EscapeTypedOnTheKeyboardEndsTheOverlay)
{
    KwinInput keys;
    ASSERT_TRUE(keys.ready()) << "KWin offers no fake input to the tests";
    ASSERT_NO_FATAL_FAILURE(startApp());
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }, 20000));
    // The desktop gives it the keyboard: its windows system says so, and a key proves it.
    EXPECT_TRUE(waitFor([this] { return capture().value(QStringLiteral("form2Active")).toBool(); }))
        << "the desktop did not give the overlay the keyboard";
    keys.tap(KEY_ESC);
    EXPECT_TRUE(waitFor([this] {
        return !capture().value(QStringLiteral("form2Visible")).toBool(true);
    })) << "the overlay has no keyboard";
}

TEST_F(KdeDesktop, AltSPressedOnTheKeyboardStartsACaptureWhereTheDesktopBoundIt)
{
    KwinInput keys;
    ASSERT_TRUE(keys.ready()) << "KWin offers no fake input to the tests";
    ASSERT_NO_FATAL_FAILURE(startApp());
    // The desktop's answer to the program's request for Alt+S, as the options window says it
    // before any key is pressed.
    QString before;
    waitFor(
        [&] {
            before = app_.state().value(QStringLiteral("hotkeyState")).toString();
            return !before.isEmpty() && !before.startsWith(QLatin1String("Waiting"));
        },
        5000);
    keys.chord(KEY_LEFTALT, KEY_S);
    const bool started = waitFor([this] { return overlayShown(); }, 10000);
    std::cout << "[ kde ] before the press the state line read \"" << before.toStdString()
              << "\"; Alt+S " << (started ? "started" : "did not start") << " a capture\n";
    EXPECT_TRUE(started);
    // The line told the truth before the key did.
    EXPECT_EQ(before.startsWith(QLatin1String("Bound by the desktop")), started)
        << before.toStdString();
}

// ---- the program named to KWin by its desktop entry, as the installed package names it

using KdeScreenShot2 = KdeDesktop;

// KWin hands its own copy of the screen to the program its entry names, and the portal is
// never asked; on the screen then, the overlay shows that copy.
TEST_F(KdeScreenShot2, KWinsOwnCopyServesTheProgramItsEntryNamesWithoutThePortal)
{
    ASSERT_FALSE(qgetenv("VANTELO_KWIN_SCREENSHOT").isEmpty());
    testsupport::ScreenshotCalls calls;
    ASSERT_NO_FATAL_FAILURE(startApp());
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }, 20000))
        << QJsonDocument(app_.state().value(QStringLiteral("messageBoxes")).toArray())
               .toJson()
               .toStdString();
    const QImage picture = frozen();
    ASSERT_EQ(picture.size(), screen_.size());
    EXPECT_EQ(calls.count(), 0) << "the picture came through the portal";

    // The desktop's own screenshot of the screen now: the overlay with the frozen picture. The
    // monitor sees that call of the portal. Compared above the pointer, which the desktop's
    // screenshot draws in the middle of the screen.
    const QRect abovePointer(0, 0, screen_.width(), screen_.height() / 3);
    QImage shown;
    EXPECT_TRUE(waitFor([&] {
        shown = desktopScreenshot();
        return !shown.isNull() && shown.copy(abovePointer) == picture.copy(abovePointer);
    })) << "the overlay does not show KWin's copy";
    EXPECT_GE(calls.count(), 1);
}

} // namespace kde_desktop_test
