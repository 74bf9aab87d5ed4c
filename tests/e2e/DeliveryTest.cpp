#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"
#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/DeliveryTools.h"
#include "support/ImageService.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"
#include "support/UploadOnce.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppProcess;
using testsupport::BrowserRecorder;
using testsupport::clipboardText;
using testsupport::ImageService;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace delivery_test_e2e {

const QString Url = QStringLiteral("http://127.0.0.1:8642/i/c4ca4238.png");

QString run(const QString& program, const QStringList& arguments)
{
    return testsupport::run(program, arguments).trimmed();
}

void xdotool(const QStringList& arguments)
{
    run(QStringLiteral("xdotool"), arguments);
}

void clickAt(QPoint p, int button = 1)
{
    testsupport::pointer::moveTo(p);
    xdotool({QStringLiteral("click"), QString::number(button)});
}

// A value in the program's store, as a previous run would have left it.
void storeConfig(const QString& home, const QString& name, const QString& value)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        auto protection = platform::createDataProtection();
        SettingsWriter(*key, *protection).text(QStringLiteral("Config"), name, value);
    }
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

// The program's windows that a taskbar lists: managed, of a normal kind, not asking to be left
// out (EWMH _NET_CLIENT_LIST, _NET_WM_WINDOW_TYPE, _NET_WM_STATE_SKIP_TASKBAR).
QStringList taskbarEntries(qint64 pid)
{
    const QString list =
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    QStringList entries;
    static const QRegularExpression ids(QStringLiteral("0x[0-9a-f]+"));
    for (auto it = ids.globalMatch(list); it.hasNext();) {
        const QString id = it.next().captured();
        const QString props =
            run(QStringLiteral("xprop"),
                {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID"),
                 QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_WINDOW_TYPE")});
        if (!props.contains(QStringLiteral("= %1").arg(pid)))
            continue;
        if (props.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")))
            continue;
        static const QRegularExpression otherKind(
            QStringLiteral("_NET_WM_WINDOW_TYPE\\(ATOM\\) = _NET_WM_WINDOW_TYPE_(DOCK|DESKTOP|"
                           "TOOLBAR|MENU|SPLASH|UTILITY|POPUP_MENU|DROPDOWN_MENU|TOOLTIP)"));
        if (otherKind.match(props).hasMatch())
            continue;
        entries << id;
    }
    return entries;
}

class DeliveredUrl : public ::testing::Test
{
protected:
    void startApp(const QStringList& arguments = {})
    {
        ASSERT_TRUE(service.isRunning());
        app.start(arguments);
        ASSERT_TRUE(app.waitUntilReady());
        ASSERT_TRUE(waitFor([this] { return !rectFrom(state().value("trayRect")).isEmpty(); }))
            << "the icon never docked";
    }
    QJsonObject state(int timeoutMs = 3000) { return app.state(timeoutMs); }
    QJsonObject delivery() { return state().value(QStringLiteral("delivery")).toObject(); }
    QJsonObject alert() { return delivery().value(QStringLiteral("alert")).toObject(); }
    bool alertShown() { return alert().value(QStringLiteral("visible")).toBool(); }
    // A capture uploaded through the editor; the service answers with `url`, marked as an
    // anonymous upload when `anonymous` is set. Returns once the alert shows it on the screen.
    void deliver(const QString& url, bool anonymous = false)
    {
        testsupport::answerUploadWith(service,
                                      anonymous ? QStringLiteral("NOTLOGINED-") + url : url);
        ASSERT_EQ(testsupport::captureAndUploadOnce(app, service), QString());
        ASSERT_TRUE(waitFor(
            [&] {
                return alertShown() && alert().value(QStringLiteral("message")).toString() == url;
            },
            20000));
        // Shown by the program is not yet on the screen: wait for the display to map it.
        const QString id = alert().value(QStringLiteral("winId")).toString();
        ASSERT_TRUE(waitFor([&] {
            return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                .contains(QLatin1String("IsViewable"));
        }));
    }
    // Through the tray menu, as a user ends the program. Another program's icon may move the
    // tray, and a menu may still be settling when its place is read: the pointer rests on Exit
    // until the menu itself has it as its active item, and only then clicks.
    void exitFromTrayMenu()
    {
        bool clicked = false;
        for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
            waitFor([] { return false; }, 700);
            clickAt(rectFrom(state().value(QStringLiteral("trayRect"))).center(), 3);
            if (!waitFor([this] { return state().value(QStringLiteral("menuOpen")).toBool(); }))
                continue;
            clicked = waitFor([this] {
                const QJsonObject s = state();
                const QJsonObject exit =
                    s.value(QStringLiteral("menu")).toArray().last().toObject();
                if (exit.value(QStringLiteral("name")).toString() != QLatin1String("Exit1") ||
                    !s.value(QStringLiteral("menuOpen")).toBool())
                    return false;
                testsupport::pointer::moveTo(rectFrom(exit.value(QStringLiteral("rect"))).center());
                return state().value(QStringLiteral("menuActive")).toString() ==
                       QLatin1String("Exit1");
            });
            if (clicked) {
                xdotool({QStringLiteral("click"), QStringLiteral("1")});
                exitClicked.start();
            }
        }
        ASSERT_TRUE(clicked) << "the pointer never rested on Exit";
        // The probe goes with the main window: silence proves the click reached Exit.
        ASSERT_TRUE(waitFor([this] { return state(500).isEmpty(); }, 10000))
            << app.output().toStdString();
        ASSERT_EQ(app.waitForExit(20000), 0);
    }
    QElapsedTimer exitClicked; // since the click on Exit
    ImageService service;
    testsupport::ServiceAddressForTest address{service.baseUrl(), QString()};
    BrowserRecorder browser; // on the program's PATH from its start
    QTemporaryDir home;
    AppProcess app{home.path()};
};

TEST_F(DeliveredUrl, DeliveryWhileInTheTrayLeavesNoTaskbarEntry)
{
    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    ASSERT_NO_FATAL_FAILURE(deliver(Url, true));
    ASSERT_TRUE(waitFor(
        [this] { return delivery().value("notice").toObject().value("visible").toBool(); }));
    const QString alertId = QStringLiteral("0x%1").arg(
        alert().value(QStringLiteral("winId")).toString().toULongLong(), 0, 16);
    ASSERT_TRUE(waitFor([&] {
        return run(QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")})
            .contains(alertId);
    })) << "the alert is a managed window on the desktop";
    EXPECT_EQ(taskbarEntries(app.pid()), QStringList());

    // The same look finds the main window once it is shown from the tray.
    clickAt(rectFrom(state().value(QStringLiteral("trayRect"))).center());
    EXPECT_TRUE(waitFor([this] { return taskbarEntries(app.pid()).size() == 1; }));
}

TEST_F(DeliveredUrl, AlertSitsAboveThePanelInTheCornerAndItsMenuCopiesTheUrl)
{
    storeConfig(home.path(), QStringLiteral("clipboard"), QStringLiteral("0"));
    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    testsupport::setClipboardByAnotherProgram(QStringLiteral("before"));
    ASSERT_NO_FATAL_FAILURE(deliver(Url));
    const QRect place = rectFrom(alert().value(QStringLiteral("rect")));
    // The test desktop's panel takes the bottom 24 pixels of the 1280 x 800 screen.
    EXPECT_EQ(place, QRect(960, 701, 320, 75));
    EXPECT_EQ(alert().value(QStringLiteral("header")).toString(),
              QStringLiteral("Screenshot URL:"));
    const QJsonArray buttons = alert().value(QStringLiteral("buttons")).toArray();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0].toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("Copy to Clipboard"));
    EXPECT_EQ(clipboardText(), QStringLiteral("before")) << "the setting is off";

    const QPoint inside = place.topLeft() + QPoint(200, 64);
    clickAt(inside, 3);
    ASSERT_TRUE(waitFor([this] { return alert().value(QStringLiteral("menuOpen")).toBool(); }));
    EXPECT_EQ(alert().value(QStringLiteral("copyItemText")).toString(), QStringLiteral("Copy URL"));
    clickAt(rectFrom(alert().value(QStringLiteral("copyItem"))).center());
    EXPECT_TRUE(waitFor([] { return clipboardText() == Url; }));
    EXPECT_TRUE(alertShown()) << "Copy URL leaves the alert";
    EXPECT_EQ(delivery().value(QStringLiteral("timerPeriod")).toInt(), 15000);
}

TEST_F(DeliveredUrl, PointerOverTheAddressAndAClickOpenItInTheBrowser)
{
    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    ASSERT_NO_FATAL_FAILURE(deliver(Url));
    // The line's place on the screen is known once the window manager has placed the alert.
    QRect line;
    ASSERT_TRUE(waitFor([&] {
        line = rectFrom(alert().value(QStringLiteral("messageLines")).toArray().at(0));
        return !line.isEmpty() && rectFrom(alert().value(QStringLiteral("rect"))).contains(line);
    }));
    EXPECT_TRUE(waitFor([&] {
        testsupport::pointer::moveTo(line.center());
        return alert().value(QStringLiteral("hovered")).toBool();
    }));

    clickAt(line.center());
    EXPECT_TRUE(waitFor([this] { return !alertShown(); }));
    ASSERT_TRUE(browser.waitForCalls(1));
    EXPECT_EQ(browser.calls(), QStringList{QStringLiteral("1\t") + Url});
    EXPECT_TRUE(state()
                    .value(QStringLiteral("menu"))
                    .toArray()
                    .at(4)
                    .toObject()
                    .value(QStringLiteral("visible"))
                    .toBool())
        << "Latest screenshot is in the tray menu";
}

TEST_F(DeliveredUrl, TheAlertAndTheNoticeAreNotInTheNextCaptureAndComeBackAfterIt)
{
    testsupport::PatternWindow pattern;
    // Screen-sized and focused, the window manager would lift it over every window.
    pattern.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    pattern.show();
    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    ASSERT_NO_FATAL_FAILURE(deliver(Url, true));
    const auto notice = [this] { return delivery().value(QStringLiteral("notice")).toObject(); };
    ASSERT_TRUE(waitFor([&] { return notice().value(QStringLiteral("visible")).toBool(); }));
    const QRect alertRect = rectFrom(alert().value(QStringLiteral("rect")));
    const QRect noticeRect = rectFrom(notice().value(QStringLiteral("rect")));
    // Both are on the screen, over the pattern.
    const auto onScreen = [&](const QRect& r) {
        QImage screen;
        return platform::copyPrimaryScreen(screen) && screen.copy(r) != pattern.pattern().copy(r);
    };
    ASSERT_TRUE(waitFor([&] { return onScreen(alertRect) && onScreen(noticeRect); }));

    const int asked = state().value(QStringLiteral("captureRequests")).toInt(-1);
    run(testsupport::programUnderTest(), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject c = app.ask("capture");
        return state().value(QStringLiteral("captureRequests")).toInt(-1) > asked &&
               c.value(QStringLiteral("form2Visible")).toBool() &&
               c.value(QStringLiteral("selecting")).toBool();
    }));
    const QImage frozen =
        QImage::fromData(
            QByteArray::fromBase64(
                app.ask("picture").value(QStringLiteral("picture")).toString().toLatin1()),
            "PNG")
            .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(frozen.isNull());
    EXPECT_EQ(frozen.copy(alertRect), pattern.pattern().copy(alertRect))
        << "the alert is in the picture";
    EXPECT_EQ(frozen.copy(noticeRect), pattern.pattern().copy(noticeRect))
        << "the notice is in the picture";

    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([this] { return !app.ask("capture").value("form2Visible").toBool(true); }));
    EXPECT_TRUE(alertShown());
    EXPECT_TRUE(notice().value(QStringLiteral("visible")).toBool());
    EXPECT_TRUE(waitFor([&] { return onScreen(alertRect) && onScreen(noticeRect); }))
        << "they did not come back";
}

TEST_F(DeliveredUrl, CopyButtonClosesTheAlertAboutThreeSecondsLater)
{
    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    ASSERT_NO_FATAL_FAILURE(deliver(Url));
    const QRect button =
        rectFrom(alert().value(QStringLiteral("buttons")).toArray().at(0).toObject().value("rect"));
    QElapsedTimer clock;
    clock.start();
    clickAt(button.center());
    EXPECT_TRUE(waitFor([this] { return delivery().value("timerPeriod").toInt() == 3000; }));
    EXPECT_EQ(clipboardText(), Url);
    ASSERT_TRUE(waitFor([this] { return !alertShown(); }, 8000));
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_LT(clock.elapsed(), 4500);
}

TEST_F(DeliveredUrl, AltF4ClosesTheActiveAlertAndTheNextDeliveryShowsItAgain)
{
    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    ASSERT_NO_FATAL_FAILURE(deliver(Url));
    const QString alertId = alert().value(QStringLiteral("winId")).toString();
    ASSERT_TRUE(waitFor([&] {
        return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}) == alertId;
    })) << "the alert takes the focus when it appears";
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
    EXPECT_TRUE(waitFor([this] { return !alertShown(); }));
    EXPECT_TRUE(app.isRunning());

    const QString next = QStringLiteral("http://127.0.0.1:8642/i/next.png");
    ASSERT_NO_FATAL_FAILURE(deliver(next));
    EXPECT_EQ(alert().value(QStringLiteral("winId")).toString(), alertId) << "the same window";
}

// The program lives in the tray and owns the clipboard while it runs; on exit it hands the text
// to the desktop's clipboard manager, so the address outlives it.
TEST_F(DeliveredUrl, AddressStaysOnTheClipboardAfterExitWhereAClipboardManagerRuns)
{
    QProcess manager;
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(QStringLiteral("xfce4-clipman"), {});
    ASSERT_TRUE(manager.waitForStarted(5000)) << "xfce4-clipman is installed by install-deps.sh";
    ASSERT_TRUE(waitFor([] {
        return !run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--classname"),
                     QStringLiteral("xfce4-clipman")})
                    .isEmpty();
    }));

    // This manager skips recording the first owner after it has seen the clipboard empty; a
    // first copy by another program puts it in step.
    testsupport::setClipboardByAnotherProgram(QStringLiteral("before"));

    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    ASSERT_NO_FATAL_FAILURE(deliver(Url));
    EXPECT_TRUE(waitFor([] { return clipboardText() == Url; }));
    // The manager looks at a new clipboard owner on its own time; give it that on a busy machine.
    waitFor([] { return false; }, 1500);
    exitFromTrayMenu();
    EXPECT_FALSE(app.isRunning());
    EXPECT_TRUE(waitFor([] { return clipboardText() == Url; }, 15000));

    manager.terminate();
    manager.waitForFinished(5000);
}

// A clipboard manager that never answers the hand-off at exit keeps the program no longer than
// a moment: it has asked, waited its while, and ended.
TEST_F(DeliveredUrl, AClipboardManagerThatNeverAnswersDoesNotHoldTheExitBack)
{
    QProcess manager;
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(testsupport::silentClipboardManagerProgram(), {});
    ASSERT_TRUE(testsupport::waitForLine(manager, "ready")) << "the manager could not start";

    ASSERT_NO_FATAL_FAILURE(startApp({QStringLiteral("-tray")}));
    ASSERT_NO_FATAL_FAILURE(deliver(Url));
    ASSERT_TRUE(waitFor([] { return clipboardText() == Url; })) << "the program owns the text";
    ASSERT_NO_FATAL_FAILURE(exitFromTrayMenu());
    const qint64 ending = exitClicked.elapsed();
    EXPECT_TRUE(testsupport::waitForLine(manager, "asked SAVE_TARGETS", 1000))
        << "the program never handed the clipboard over";
    EXPECT_LE(ending, 2000) << "from the click on Exit to the program's end";

    manager.kill();
    manager.waitForFinished(5000);
}

} // namespace delivery_test_e2e
