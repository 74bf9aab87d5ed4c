/*
 * Drives the running program through its tray icon with real pointer input and checks the result
 * from two sides: the state the program reports about itself, and the windows the X server shows
 * through xdotool and xwininfo. The fixture starts a program for each test and waits until its
 * icon is docked and its main window is visible, so the tests can count their toggles from a shown
 * window. Clicks are aimed at the icon's reported rectangle, so docking has to come before them.
 */
#include "shell/ServiceAddress.h"
#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::AppProcess;
using testsupport::waitFor;

namespace tray_test_e2e {

QString xdotool(const QStringList& arguments)
{
    return testsupport::run(QStringLiteral("xdotool"), arguments).trimmed();
}

// xdotool prints the ids of matching visible windows, so empty output means that there is none.
// The pattern is anchored at both ends and matches the whole title only.
bool mainWindowMapped()
{
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
                .isEmpty();
}

QRect trayRect(const AppProcess& app)
{
    const QJsonArray r = app.state().value(QStringLiteral("trayRect")).toArray();
    // Anything but four numbers gives an empty rectangle, which docked() reads as no icon yet.
    return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
}

// The program's icon window inside the tray host's panel, when it is there and viewable.
QString dockedIconWindow()
{
    // The tree shows nesting by indentation, so the column of a window's id tells its depth. Lines
    // deeper than the panel's are inside it, and the first id at the same column or further left
    // ends it: with the panel at column 8, an icon at 11 is inside and a window at 8 is not.
    const QStringList tree = testsupport::run(QStringLiteral("xwininfo"),
                                              {QStringLiteral("-root"), QStringLiteral("-tree")})
                                 .split(QLatin1Char('\n'));
    int panelIndent = -1;
    for (const QString& line : tree) {
        const int indent = static_cast<int>(line.indexOf(QLatin1String("0x")));
        if (line.contains(QLatin1String("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        // Lines without an id, such as the counts of children, are skipped and do not end the
        // panel.
        if (panelIndent < 0 || indent < 0)
            continue;
        if (indent <= panelIndent) {
            panelIndent = -1;
            continue;
        }
        if (line.contains(QLatin1String("(\"vantelo\" \"Vantelo\")"))) {
            const QString id = line.trimmed().section(QLatin1Char(' '), 0, 0);
            const QString info =
                testsupport::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
            // A window can be in the tree without being shown; the search then goes on to the next
            // line.
            if (info.contains(QLatin1String("IsViewable")))
                return id;
        }
    }
    return {};
}

bool docked(const AppProcess& app)
{
    // The program's own report is not enough: the X server must also show the icon inside the
    // panel.
    return !trayRect(app).isEmpty() && !dockedIconWindow().isEmpty();
}

// Two clicks closer together than the double-click time are a double click; the tests'
// single clicks keep further apart.
void pauseBetweenClicks()
{
    // The condition is never true, so this waits the full 700 ms.
    testsupport::waitFor([] { return false; }, 700);
}

void clickTray(const AppProcess& app, int button, bool twice = false)
{
    pauseBetweenClicks();
    // For a rectangle at (1200, 4) of 24 by 24 pixels, center() rounds down to (1211, 15).
    const QPoint centre = trayRect(app).center();
    QStringList args = {QStringLiteral("mousemove"), QString::number(centre.x()),
                        QString::number(centre.y()), QStringLiteral("click")};
    // The options must stand between "click" and the button number. The two clicks come 80 ms
    // apart, far less than the pause kept between separate calls.
    if (twice)
        args << QStringLiteral("--repeat") << QStringLiteral("2") << QStringLiteral("--delay")
             << QStringLiteral("80");
    args << QString::number(button);
    xdotool(args);
}

class Tray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app.start();
        ASSERT_TRUE(app.waitUntilReady());
        ASSERT_TRUE(waitFor([this] { return docked(app); })) << "the icon never docked";
        ASSERT_TRUE(waitFor([] { return mainWindowMapped(); }));
    }

    // home is declared before app because app is built from its path; it is also destroyed after
    // app, so the folder outlasts the object using it.
    QTemporaryDir home;
    AppProcess app{home.path()};
};

TEST_F(Tray, IconIsDockedWithItsHint)
{
    const QJsonObject state = app.state();
    EXPECT_EQ(state.value(QStringLiteral("trayHint")).toString(), QStringLiteral("Vantelo v0.24"));
    EXPECT_TRUE(state.value(QStringLiteral("trayVisible")).toBool());
    // Compares the width with the height: the icon must be square, whatever its size.
    EXPECT_EQ(trayRect(app).size(), QSize(trayRect(app).height(), trayRect(app).height()));
}

TEST_F(Tray, LeftClickTogglesTheMainWindowAndADoubleClickTogglesOnce)
{
    clickTray(app, 1);
    EXPECT_TRUE(waitFor([] { return !mainWindowMapped(); }));
    // An unmapped window alone could have other causes; the flag shows that the program counts it
    // as hidden to the tray.
    EXPECT_TRUE(app.state().value(QStringLiteral("hiddenToTray")).toBool());

    clickTray(app, 1);
    EXPECT_TRUE(waitFor([] { return mainWindowMapped(); }));
    EXPECT_FALSE(app.state().value(QStringLiteral("hiddenToTray")).toBool());

    clickTray(app, 1, true);
    EXPECT_TRUE(waitFor([] { return !mainWindowMapped(); }));
    // A single click after it must show the window again; had the double click toggled twice,
    // this click would hide it.
    clickTray(app, 1);
    EXPECT_TRUE(waitFor([] { return mainWindowMapped(); })) << "a double click toggles only once";
    EXPECT_FALSE(app.state().value(QStringLiteral("hiddenToTray")).toBool());
}

TEST_F(Tray, RightClickOpensTheMenuWithoutTogglingAndExitEndsTheProgram)
{
    clickTray(app, 3);
    ASSERT_TRUE(waitFor([this] { return app.state().value(QStringLiteral("menuOpen")).toBool(); }));
    EXPECT_TRUE(mainWindowMapped()) << "a right click never toggles the main window";

    const QJsonObject state = app.state();
    EXPECT_EQ(state.value(QStringLiteral("menuDefault")).toString(), QStringLiteral("ShowHide1"));
    struct Item
    {
        const char* name;
        const char* text;
        bool visible;
    } expected[] = {
        {"ShowHide1", "Show / Hide", true},
        {"N2", "", true},
        {"ScreenCaprure1", "Screen Capture (Alt+S)", true},
        {"MyPage1", "", false}, // "My page on" the user's own local service, below
        {"LatestScreenshot1", "Latest screenshot", false},
        {"DeleteLatest1", "Delete latest screenshot", false},
        {"N1", "", true},
        {"Exit1", "Exit", true},
    };
    const QJsonArray menu = state.value(QStringLiteral("menu")).toArray();
    // This must stop the test on a mismatch, since the loop uses the menu's index to read
    // expected.
    ASSERT_EQ(menu.size(), static_cast<qsizetype>(std::size(expected)));
    for (int i = 0; i < menu.size(); ++i) {
        const QJsonObject item = menu.at(i).toObject();
        EXPECT_EQ(item.value(QStringLiteral("name")).toString(), QLatin1String(expected[i].name));
        // An empty text in the table means that the text is not compared here, only the name and
        // visibility.
        if (*expected[i].text) {
            EXPECT_EQ(item.value(QStringLiteral("text")).toString(),
                      QLatin1String(expected[i].text));
        }
        EXPECT_EQ(item.value(QStringLiteral("visible")).toBool(), expected[i].visible)
            << expected[i].name;
    }
    EXPECT_EQ(menu.at(3).toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("My page on ") + QUrl(localServiceBaseUrl()).authority());

    // The rectangle comes from the state read while the menu was open, so the menu must still be
    // open for the click.
    const QJsonArray exit = menu.last().toObject().value(QStringLiteral("rect")).toArray();
    ASSERT_EQ(exit.size(), 4);
    const QPoint exitCentre =
        QRect(exit[0].toInt(), exit[1].toInt(), exit[2].toInt(), exit[3].toInt()).center();
    xdotool({QStringLiteral("mousemove"), QString::number(exitCentre.x()),
             QString::number(exitCentre.y()), QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_EQ(app.waitForExit(), 0);
    EXPECT_TRUE(waitFor([] { return dockedIconWindow().isEmpty(); }))
        << "the icon must leave the tray";
}

TEST_F(Tray, MinimizingTheMainWindowSendsItToTheTray)
{
    // The search can print several ids, one on each line, and windowminimize is given just the
    // first.
    const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
                               .split(QLatin1Char('\n'))
                               .constFirst();
    xdotool({QStringLiteral("windowminimize"), window});
    // A minimized window is not visible either, so this flag is what tells the tray from a plain
    // minimize.
    EXPECT_TRUE(
        waitFor([this] { return app.state().value(QStringLiteral("hiddenToTray")).toBool(); }));
    EXPECT_FALSE(mainWindowMapped());
    clickTray(app, 1);
    EXPECT_TRUE(waitFor([] { return mainWindowMapped(); }));
}

TEST_F(Tray, IconComesBackWhenTheTrayHostRestarts)
{
    const QByteArray dir = qgetenv("VANTELO_DESKTOP_DIR");
    ASSERT_FALSE(dir.isEmpty()) << "runs on the test desktop only";
    testsupport::run(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("kill $(cat \"$VANTELO_DESKTOP_DIR/trayer.pid\")")});
    // kill returns before the host has ended. Without this wait docked() could still find the old
    // panel, and the test would pass without a restart.
    ASSERT_TRUE(waitFor([] {
        return xdotool({QStringLiteral("search"), QStringLiteral("--classname"),
                        QStringLiteral("trayer")})
            .isEmpty();
    }));
    // Detached, so the new tray host is not tied to this test and can serve the tests after it.
    QProcess::startDetached(
        QStringLiteral("bash"),
        {QStringLiteral("-c"),
         QStringLiteral("source '%1/tools/desktop.sh'; DESKTOP_DIR=\"$VANTELO_DESKTOP_DIR\"; "
                        "desktop_start_tray")
             .arg(testsupport::sourceDir())});
    EXPECT_TRUE(waitFor([this] { return docked(app); }, 15000));
    // Nothing here starts the program again, so the icon must come back from the same process.
    EXPECT_TRUE(app.isRunning());
}

} // namespace tray_test_e2e
