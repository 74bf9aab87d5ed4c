// The real program stays usable while it waits for the service: the tray, the capture hotkey
// and the window keep working, and the answer is still shown when it comes.
#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppProcess;
using testsupport::ImageService;
using testsupport::waitFor;

namespace network_wait_test_e2e {

QString xdotool(const QStringList& arguments)
{
    return testsupport::run(QStringLiteral("xdotool"), arguments).trimmed();
}

QRect rectOf(const QJsonArray& r)
{
    return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
}

void clickAt(const QPoint& p, int button = 1)
{
    // Clicks closer together than the double-click time would pair up.
    waitFor([] { return false; }, 600);
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
             QStringLiteral("click"), QString::number(button)});
}

void clickControl(const AppProcess& app, const char* name)
{
    const QRect r =
        rectOf(app.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")).toArray());
    ASSERT_FALSE(r.isEmpty()) << name;
    clickAt(r.center());
}

bool visible(const AppProcess& app)
{
    return app.state().value(QStringLiteral("visible")).toBool();
}

QStringList messageBoxes(const AppProcess& app)
{
    QStringList out;
    for (const QJsonValue& v : app.state().value(QStringLiteral("messageBoxes")).toArray())
        out << v.toString();
    return out;
}

TEST(NetworkWait, TrayHotkeyAndWindowWorkWhileTheCheckWaits)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    QTemporaryDir home;
    const QByteArray oldUrl = qgetenv("VANTELO_SERVICE_URL");
    qputenv("VANTELO_SERVICE_URL", service.baseUrl().toLocal8Bit());
    AppProcess app(home.path());
    app.start();
    qputenv("VANTELO_SERVICE_URL", oldUrl);
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(waitFor([&] {
        return visible(app) &&
               !rectOf(app.state().value(QStringLiteral("trayRect")).toArray()).isEmpty();
    }));
    ASSERT_EQ(app.state().value(QStringLiteral("tab")).toString(), QStringLiteral("Account"));

    clickControl(app, "Edit2");
    xdotool({QStringLiteral("type"), QStringLiteral("ann")});
    clickControl(app, "Edit3");
    xdotool({QStringLiteral("type"), QStringLiteral("pw")});

    // The service holds its answer for a while.
    service.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("login_check.php")},
                             {QStringLiteral("delay"), 6.0}});
    clickControl(app, "Button6");
    ASSERT_TRUE(waitFor([&] { return service.requests().size() == 1; }));

    // Meanwhile: the capture hotkey sends the window to the tray...
    waitFor([] { return false; }, 300);
    xdotool({QStringLiteral("key"), QStringLiteral("alt+s")});
    EXPECT_TRUE(
        waitFor([&] { return app.state().value(QStringLiteral("hiddenToTray")).toBool(); }, 3000));
    EXPECT_FALSE(visible(app));
    // ...and starts a capture: its overlay covers the screen, tray included, until Escape...
    EXPECT_TRUE(waitFor(
        [&] {
            const QJsonObject c = app.ask("capture");
            return c.value(QStringLiteral("form2Visible")).toBool() &&
                   c.value(QStringLiteral("selecting")).toBool();
        },
        3000));
    waitFor([] { return false; }, 300);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor(
        [&] { return !app.ask("capture").value(QStringLiteral("form2Visible")).toBool(true); },
        3000));
    // ...a click on the tray icon brings it back...
    clickAt(rectOf(app.state().value(QStringLiteral("trayRect")).toArray()).center());
    EXPECT_TRUE(waitFor([&] { return visible(app); }, 3000));
    // ...and the tray menu opens and closes.
    clickAt(rectOf(app.state().value(QStringLiteral("trayRect")).toArray()).center(), 3);
    EXPECT_TRUE(
        waitFor([&] { return app.state().value(QStringLiteral("menuOpen")).toBool(); }, 3000));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(
        waitFor([&] { return !app.state().value(QStringLiteral("menuOpen")).toBool(); }, 3000));
    // All of that happened before the answer: no message yet.
    EXPECT_TRUE(messageBoxes(app).isEmpty());

    // The answer, when it comes, is still reported.
    ASSERT_TRUE(waitFor([&] { return !messageBoxes(app).isEmpty(); }, 10000));
    EXPECT_EQ(messageBoxes(app), QStringList{QStringLiteral("Connection Successful")});
    if (!qEnvironmentVariableIsEmpty("VANTELO_SHOTS"))
        testsupport::run(
            QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"),
             qEnvironmentVariable("VANTELO_SHOTS") + QStringLiteral("/check-answer.png")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(waitFor([&] { return messageBoxes(app).isEmpty(); }, 3000));
    EXPECT_TRUE(app.isRunning());
}

TEST(NetworkWait, ExitWhileTheCheckWaitsEndsTheProgramQuietly)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    QTemporaryDir home;
    const QByteArray oldUrl = qgetenv("VANTELO_SERVICE_URL");
    qputenv("VANTELO_SERVICE_URL", service.baseUrl().toLocal8Bit());
    AppProcess app(home.path());
    app.start();
    qputenv("VANTELO_SERVICE_URL", oldUrl);
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(waitFor([&] {
        return visible(app) &&
               !rectOf(app.state().value(QStringLiteral("trayRect")).toArray()).isEmpty();
    }));
    clickControl(app, "Edit2");
    xdotool({QStringLiteral("type"), QStringLiteral("ann")});
    clickControl(app, "Edit3");
    xdotool({QStringLiteral("type"), QStringLiteral("pw")});
    service.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("login_check.php")},
                             {QStringLiteral("delay"), 20.0}});
    clickControl(app, "Button6");
    ASSERT_TRUE(waitFor([&] { return service.requests().size() == 1; }));

    // Exit from the tray menu while the answer is still awaited.
    clickAt(rectOf(app.state().value(QStringLiteral("trayRect")).toArray()).center(), 3);
    ASSERT_TRUE(
        waitFor([&] { return app.state().value(QStringLiteral("menuOpen")).toBool(); }, 3000));
    const QJsonArray menu = app.state().value(QStringLiteral("menu")).toArray();
    ASSERT_EQ(menu.last().toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("Exit1"));
    const QPoint exit =
        rectOf(menu.last().toObject().value(QStringLiteral("rect")).toArray()).center();
    xdotool({QStringLiteral("mousemove"), QString::number(exit.x()), QString::number(exit.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    // It ends at once, with no message in the way.
    EXPECT_EQ(app.waitForExit(5000), 0);
}

} // namespace network_wait_test_e2e
