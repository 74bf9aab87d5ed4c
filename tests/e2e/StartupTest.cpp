/*
 * Starts the built program on a live X display and checks its first moments: where the window
 * lands, whether it begins hidden, which windows of other programs stop it, and how a second copy
 * or a closed window ends. The tests compare two views, the state the program reports about itself
 * and what xdotool, xwininfo and xprop see from outside. Because the tools lag behind the program,
 * most outside checks are polled with waitFor. In each test the temporary home is declared before
 * its AppProcess, so the folder outlives the process that uses it.
 */
#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppProcess;

namespace startup_test_e2e {

// xdotool prints one window id per match and nothing without a match, so any text left after
// trimming means the window is mapped. The anchors and the escaped dots keep longer or merely
// similar titles from counting.
bool mainWindowMapped()
{
    return !testsupport::run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
                .trimmed()
                .isEmpty();
}

// Another program's window with the given title, alive for the object's lifetime.
class ForeignWindow
{
public:
    ForeignWindow(const QString& title, bool mapped)
    {
        process_.start(testsupport::titleWindowProgram(),
                       {title, mapped ? QStringLiteral("mapped") : QStringLiteral("unmapped")});
        // The helper's first output is the sign to go on; without this wait the program under test
        // could start before the other window exists.
        process_.waitForReadyRead(10000);
        if (mapped) {
            // Output from the helper does not prove that the window is on the screen yet, so a
            // mapped one is also looked up from outside. An unmapped one cannot be polled this
            // way, since --onlyvisible skips it.
            testsupport::waitFor([&] {
                return !testsupport::run(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--name"), title})
                            .trimmed()
                            .isEmpty();
            });
        }
    }
    ~ForeignWindow()
    {
        // Waiting after the kill makes sure this window is gone before the next case starts, and
        // that the QProcess is not destroyed while its child still runs.
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// The main window's frame (the window manager's decoration included) on the screen.
QRect mainWindowFrame()
{
    const QString id =
        testsupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
            .split(QLatin1Char('\n'))
            .constFirst()
            .trimmed();
    // With no match the split still yields one empty string, so constFirst is valid and the id is
    // empty. The null rectangle returned here makes frameCentred false, and its caller polls on.
    if (id.isEmpty())
        return {};
    const QString info = testsupport::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    // Reads the number between a label and the end of its line: "Width: 400" gives 400, and a
    // missing label gives -1. The search is case sensitive, so "Width:" does not stop at "Border
    // width:".
    const auto field = [&info](const char* name) {
        const qsizetype at = info.indexOf(QLatin1String(name));
        return at < 0 ? -1
                      : info.mid(at + qstrlen(name))
                            .section(QLatin1Char('\n'), 0, 0)
                            .trimmed()
                            .toInt();
    };
    const QRect client(field("Absolute upper-left X:"), field("Absolute upper-left Y:"),
                       field("Width:"), field("Height:"));
    const QString extents = testsupport::run(
        QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    // The property lists left, right, top and bottom, which is why index 2 goes with the top edge
    // below. With "= 1, 1, 20, 5" a client area of 400x300 at 100,100 becomes a frame of 402x325
    // at 99,80. Before the property is set there is no "=", the list has a single element, and the
    // result is a null rectangle.
    const QStringList e = extents.section(QLatin1Char('='), 1).split(QLatin1Char(','));
    if (e.size() != 4)
        return {};
    return client.adjusted(-e[0].trimmed().toInt(), -e[2].trimmed().toInt(), e[1].trimmed().toInt(),
                           e[3].trimmed().toInt());
}

QPoint screenCentre()
{
    // The tool prints width and height with a space between: "1280 1024" gives 640,512. A missing
    // part counts as 0 through value().
    const QStringList size =
        testsupport::run(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")})
            .trimmed()
            .split(QLatin1Char(' '));
    return {size.value(0).toInt() / 2, size.value(1).toInt() / 2};
}

bool frameCentred()
{
    // QRect::center rounds down: a frame 402 wide, starting at 439 on a screen 1280 wide, has its
    // centre at 639, not 640. One such pixel on each axis adds up to the 2 that is allowed.
    const QRect frame = mainWindowFrame();
    // A frame of odd size centres to the half pixel.
    return !frame.isEmpty() && (frame.center() - screenCentre()).manhattanLength() <= 2;
}

TEST(Startup, TheFirstShowCentresTheFrameOnTheScreen)
{
    for (const bool hiddenStart : {false, true}) {
        SCOPED_TRACE(hiddenStart ? "first restore after -tray" : "visible start");
        QTemporaryDir home;
        AppProcess app(home.path());
        app.start(hiddenStart ? QStringList{QStringLiteral("-tray")} : QStringList{});
        ASSERT_TRUE(app.waitUntilReady());
        if (hiddenStart) {
            // Until the icon has a place the array entries read as 0, which makes an empty
            // rectangle, so the loop ends only with a real spot to click.
            QRect tray;
            ASSERT_TRUE(testsupport::waitFor([&] {
                const QJsonArray r = app.state().value(QStringLiteral("trayRect")).toArray();
                tray = QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
                return !tray.isEmpty();
            }));
            testsupport::run(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(tray.center().x()),
                              QString::number(tray.center().y()), QStringLiteral("click"),
                              QStringLiteral("1")});
        }
        ASSERT_TRUE(testsupport::waitFor([] { return mainWindowMapped(); }));
        // Polled, because the window can be mapped before the window manager has placed it and set
        // its frame extents.
        EXPECT_TRUE(testsupport::waitFor([] { return frameCentred(); }))
            << "frame " << mainWindowFrame().x() << "," << mainWindowFrame().y() << " "
            << mainWindowFrame().width() << "x" << mainWindowFrame().height();
        // The frame is the window manager's: a decorated window, not the bare client area.
        EXPECT_GT(mainWindowFrame().height(), 271);
    }
}

TEST(Startup, SecondCopyEndsAtOnceWithoutReadingSettings)
{
    QTemporaryDir firstHome, secondHome;
    AppProcess first(firstHome.path());
    first.start();
    ASSERT_TRUE(first.waitUntilReady());

    // The second copy gets a home of its own, so any settings folder found there could only be its
    // work and not the first copy's.
    AppProcess second(secondHome.path());
    second.start();
    EXPECT_EQ(second.waitForExit(), 0);
    // It ended before touching its settings: nothing was created in its home.
    EXPECT_FALSE(QFileInfo::exists(secondHome.path() + QStringLiteral("/.config/Vantelo")));
    EXPECT_FALSE(first.state().isEmpty()) << "the first copy must be unaffected";
}

TEST(Startup, ForeignWindowWithTheApplicationTitleStopsTheStart)
{
    // The title has to match exactly: another letter case or a trailing space lets the program
    // start. Whether the window is mapped makes no difference, as the first two rows show.
    struct Case
    {
        const char* title;
        bool mapped;
        bool stops;
    } cases[] = {
        {"Vantelo v0.25", false, true},
        {"Vantelo v0.25", true, true},
        {"vantelo v0.25", false, false},
        {"Vantelo v0.25 ", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + (c.mapped ? " mapped" : " unmapped"));
        // Declared before the program, so the window is there before the start and stays until the
        // program's object is destroyed.
        ForeignWindow other(QString::fromLatin1(c.title), c.mapped);
        QTemporaryDir home;
        AppProcess app(home.path());
        app.start();
        if (c.stops) {
            EXPECT_EQ(app.waitForExit(), 0);
        } else {
            EXPECT_TRUE(app.waitUntilReady());
        }
    }
}

TEST(Startup, HiddenOrShownAndTheFirstTab)
{
    // Hidden is expected with -tray at any place among the arguments, or with both login and
    // password stored. A login alone is not enough, and only the complete account opens on the
    // Config tab.
    struct Case
    {
        const char* what;
        QStringList arguments;
        const char* login;
        const char* password;
        bool hidden;
        const char* tab;
    } cases[] = {
        {"-tray first", {QStringLiteral("-tray")}, "", "", true, "Account"},
        {"-tray after another known word",
         {QStringLiteral("-capture"), QStringLiteral("-tray")},
         "",
         "",
         true,
         "Account"},
        {"stored account", {}, "alice", "secret", true, "Config"},
        {"login without password", {}, "alice", "", false, "Account"},
        {"no arguments, nothing stored", {}, "", "", false, "Account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        // With both strings empty nothing is stored, so those cases begin with an untouched home.
        if (*c.login || *c.password)
            testsupport::storeAccount(home.path(), QString::fromUtf8(c.login),
                                      QString::fromUtf8(c.password));
        AppProcess app(home.path());
        app.start(c.arguments);
        ASSERT_TRUE(app.waitUntilReady());
        // The state is read after this wait, so a shown window has been mapped by then. A hidden
        // start has no such event to wait for and is checked once, after readiness.
        if (!c.hidden) {
            EXPECT_TRUE(testsupport::waitFor([] { return mainWindowMapped(); }));
        }
        const QJsonObject state = app.state();
        EXPECT_EQ(state.value(QStringLiteral("hiddenToTray")).toBool(), c.hidden);
        EXPECT_EQ(state.value(QStringLiteral("visible")).toBool(), !c.hidden);
        EXPECT_EQ(mainWindowMapped(), !c.hidden);
        EXPECT_EQ(state.value(QStringLiteral("tab")).toString(), QString::fromLatin1(c.tab));
    }
}

TEST(Startup, ClosingTheMainWindowEndsTheProgramWithExitCodeZero)
{
    QTemporaryDir home;
    AppProcess app(home.path());
    app.start();
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(testsupport::waitFor([] { return mainWindowMapped(); }));
    const QString window =
        testsupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
            .split(QLatin1Char('\n'))
            .constFirst();
    // With --sync the tool waits until the window is active before it sends the key; otherwise
    // alt+F4 could reach whichever window had the focus before.
    testsupport::run(QStringLiteral("xdotool"),
                     {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                      QStringLiteral("key"), QStringLiteral("alt+F4")});
    EXPECT_EQ(app.waitForExit(), 0);
}

} // namespace startup_test_e2e
