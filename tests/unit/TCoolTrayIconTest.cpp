/*
 * Runs a TCoolTrayIcon on a real X desktop and compares its signals, frames and screen pixels with
 * what is expected. The fixture shows a new icon for each test, but docking goes on in the
 * background, so tests that use the pointer or the screen first wait for docked(). Gestures go
 * through atIcon(), which spaces them so that presses of two gestures don't pair into a double
 * click. xdotool sends its events from another process, so MouseLog tells when they have arrived
 * and the signal counts can be read.
 */
#include "shell/TCoolTrayIcon.h"

#include "resources/Artwork.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tcool_tray_icon_test {

using testsupport::run;
using testsupport::waitFor;

// QIcon has no comparison of its own, so tests compare this 16 x 16 rendering. The fixed format
// matters: images of different formats are unequal even when they look the same.
QImage picture(const QIcon& icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The XEmbed window Qt made for the icon.
QWidget* trayWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
            return w;
    }
    return nullptr;
}

// True when the window is somewhere inside one of trayer's windows.
bool insideTrayer(WId window)
{
    // The trailing space ends the number: without it 0x1c0000 would also be found in a line about
    // 0x1c00007.
    const QString id = QStringLiteral("0x") + QString::number(window, 16) + QLatin1Char(' ');
    const QStringList trayers =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // -tree lists descendants at any depth, so windows between trayer's own and the icon's don't
    // matter. No trayer window at all ends in false.
    for (const QString& trayer : trayers) {
        const QString tree = run(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-tree"), QStringLiteral("-id"), trayer});
        if (tree.contains(id))
            return true;
    }
    return false;
}

void xdotool(const QStringList& arguments)
{
    run(QStringLiteral("xdotool"), arguments);
}

// Counts what reaches the icon's window, so a test knows when the X events it sent are in.
class MouseLog : public QObject
{
public:
    // Needs a non-null window. Qt drops the filter when this object is destroyed, so a log can be
    // local to a test or to one pass of a loop.
    explicit MouseLog(QWidget* window) { window->installEventFilter(this); }
    int presses = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt delivers the second press of a double click as MouseButtonDblClick in place of a
        // press, so both types count; two quick clicks give presses == 2.
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick)
            ++presses;
        else if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        // Lets the event go on to the icon's window; true would swallow it and no signal could
        // follow.
        return false;
    }
};

class TCoolTrayIconTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        icon.setIcon(mainIcon());
        icon.setHint(QStringLiteral("Vantelo v0.24"));
        icon.setMinimizeToTray(true);
        icon.setVisible(true);
        // A press from an earlier test must not pair with this test's first one.
        lastGesture.start();
    }

    bool docked()
    {
        // The cheap checks come first: without a window or a geometry no process is started. The
        // geometry is needed as well because atIcon() aims at its centre.
        const QWidget* window = trayWindow();
        return window && !icon.geometry().isEmpty() && insideTrayer(window->winId());
    }

    // Puts the pointer on the icon's centre, gives the gesture there and returns that point.
    // Waits first until a press can no longer pair with an earlier one into a double click.
    QPoint atIcon(const QStringList& gesture)
    {
        // With an interval of 400 ms, a gesture that comes 150 ms after the last one is held back
        // for about 250 ms more.
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        waitFor([&] { return lastGesture.elapsed() > interval; }, interval + 5000);
        const QPoint centre = icon.geometry().center();
        xdotool(QStringList{QStringLiteral("mousemove"), QString::number(centre.x()),
                            QString::number(centre.y())} +
                gesture);
        lastGesture.start();
        return centre;
    }

    // Must stay above the icon: members are destroyed in reverse order, so the icon goes while its
    // owner still exists.
    QWidget owner;
    TCoolTrayIcon icon{&owner};
    QElapsedTimer lastGesture;
};

TEST_F(TCoolTrayIconTest, DocksInTheTrayHost)
{
    ASSERT_TRUE(waitFor([&] { return docked(); }));
    const QRect where = icon.geometry();
    // trayer runs along the bottom edge of the 1280 x 800 screen, 24 px high.
    EXPECT_GE(where.top(), 776);
    EXPECT_LE(where.bottom(), 799);
    EXPECT_EQ(icon.hint(), QStringLiteral("Vantelo v0.24"));
}

TEST_F(TCoolTrayIconTest, LeftClickIsReportedOnReleaseOnce)
{
    ASSERT_TRUE(waitFor([&] { return docked(); }));
    MouseLog log(trayWindow());
    QSignalSpy clicks(&icon, &TCoolTrayIcon::Click);
    QSignalSpy downs(&icon, &TCoolTrayIcon::MouseDown);
    const QPoint at = atIcon({QStringLiteral("mousedown"), QStringLiteral("1")});
    // The press has been handled once this holds, so a click count of zero means that a press
    // alone is no click, not that the event is still on its way.
    ASSERT_TRUE(waitFor([&] { return log.presses == 1; }));
    EXPECT_EQ(clicks.count(), 0);
    ASSERT_EQ(downs.count(), 1);
    EXPECT_EQ(downs.at(0).at(0).value<Qt::MouseButton>(), Qt::LeftButton);
    EXPECT_EQ(downs.at(0).at(2).toPoint(), at);

    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return log.releases == 1; }));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(TCoolTrayIconTest, ClicksAndOtherButtons)
{
    ASSERT_TRUE(waitFor([&] { return docked(); }));
    // releases is what the loop waits for; clicks and downs are what the icon must report by then.
    // The second press of a pair reports neither a click nor a MouseDown, so a double click gives
    // 2 releases but 1 of each. The third press starts afresh: 3 releases, 2 clicks, 2 downs. The
    // 60 ms delay is short enough for the presses to pair.
    struct Case
    {
        const char* what;
        QStringList gesture;
        int releases;
        int clicks;
        QList<Qt::MouseButton> downs;
    } cases[] = {
        {"single click", {QStringLiteral("click"), QStringLiteral("1")}, 1, 1, {Qt::LeftButton}},
        {"double click",
         {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
          QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")},
         2,
         1,
         {Qt::LeftButton}},
        {"triple click",
         {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
          QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")},
         3,
         2,
         {Qt::LeftButton, Qt::LeftButton}},
        {"right click", {QStringLiteral("click"), QStringLiteral("3")}, 1, 0, {Qt::RightButton}},
        {"middle click", {QStringLiteral("click"), QStringLiteral("2")}, 1, 0, {Qt::MiddleButton}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MouseLog log(trayWindow());
        QSignalSpy clicks(&icon, &TCoolTrayIcon::Click);
        QSignalSpy downs(&icon, &TCoolTrayIcon::MouseDown);
        atIcon(c.gesture);
        ASSERT_TRUE(waitFor([&] { return log.releases == c.releases; }));
        EXPECT_EQ(clicks.count(), c.clicks);
        QList<Qt::MouseButton> buttons;
        for (const QList<QVariant>& down : downs)
            buttons << down.at(0).value<Qt::MouseButton>();
        EXPECT_EQ(buttons, c.downs);
    }
}

TEST_F(TCoolTrayIconTest, ReleaseAwayFromTheIconIsNoClick)
{
    ASSERT_TRUE(waitFor([&] { return docked(); }));
    MouseLog log(trayWindow());
    QSignalSpy clicks(&icon, &TCoolTrayIcon::Click);
    // One command presses on the icon, moves far off and releases. X keeps sending events to the
    // window where the button went down, so the release still arrives there; waiting for it shows
    // that the click was refused and not just late.
    atIcon({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
            QStringLiteral("400"), QStringLiteral("300"), QStringLiteral("mouseup"),
            QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return log.releases == 1; }));
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(TCoolTrayIconTest, CyclesThroughTheFramesAndBack)
{
    const QList<QIcon> frames = busyFrames();
    EXPECT_EQ(icon.currentFrame(), -1);

    icon.setIconList(frames);
    EXPECT_EQ(icon.currentFrame(), 0);
    EXPECT_EQ(picture(icon.icon()), picture(frames[0]));

    icon.setCycleInterval(400);
    icon.setCycleIcons(true);
    EXPECT_TRUE(icon.cycleIcons());
    // From frame 0 of five: 4 is followed by 0, and the sixth step ends at 1.
    const int expected[] = {1, 2, 3, 4, 0, 1};
    for (const int frame : expected) {
        icon.cycleNextFrame();
        EXPECT_EQ(icon.currentFrame(), frame);
        EXPECT_EQ(picture(icon.icon()), picture(frames[frame])) << frame;
    }

    // Switching cycling on again starts over at the first frame.
    icon.setCycleIcons(true);
    // The frame was 1 before the restart, so 0 shows a real change. The step after it brings back
    // frame 1, the picture expected below.
    EXPECT_EQ(icon.currentFrame(), 0);
    EXPECT_EQ(picture(icon.icon()), picture(frames[0]));
    icon.cycleNextFrame();

    // Stopping keeps the picture until the main icon is set again.
    icon.setCycleIcons(false);
    icon.clearIconList();
    EXPECT_FALSE(icon.cycleIcons());
    EXPECT_EQ(icon.currentFrame(), -1);
    EXPECT_EQ(picture(icon.icon()), picture(frames[1]));
    icon.cycleNextFrame();
    EXPECT_EQ(picture(icon.icon()), picture(frames[1]));
    icon.setIcon(mainIcon());
    EXPECT_EQ(picture(icon.icon()), picture(mainIcon()));
}

// True when `picture`'s opaque pixels are on the screen, unscaled, somewhere in `area`.
bool screenShows(const QRect& area, const QImage& picture)
{
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    // Tries each offset at which the picture fits. A 16 px picture in a 22 x 22 area has 7 x 7 =
    // 49 of them; an area smaller than the picture has none, and the answer is false.
    for (int dy = 0; dy + picture.height() <= screen.height(); ++dy) {
        for (int dx = 0; dx + picture.width() <= screen.width(); ++dx) {
            bool same = true;
            for (int y = 0; same && y < picture.height(); ++y) {
                for (int x = 0; same && x < picture.width(); ++x) {
                    const QRgb want = picture.pixel(x, y);
                    // Pixels that are not fully opaque are blended with the tray's background, so
                    // they match anything.
                    same = qAlpha(want) != 255 || qRgb(qRed(want), qGreen(want), qBlue(want)) ==
                                                      screen.pixel(dx + x, dy + y);
                }
            }
            if (same)
                return true;
        }
    }
    return false;
}

TEST_F(TCoolTrayIconTest, TrayShowsTheSmallPicturesPixelForPixel)
{
    ASSERT_TRUE(waitFor([&] { return docked(); }));
    const QList<QIcon> frames = busyFrames();
    // The parameter hides the fixture's icon, hence this->icon. Painting can lag behind the call
    // that changes the picture, so the look is repeated.
    const auto shows = [&](const QIcon& icon) {
        return waitFor([&] { return screenShows(this->icon.geometry(), picture(icon)); });
    };
    // The main icon has larger pictures too; the tray keeps to the 16 px one.
    EXPECT_TRUE(shows(mainIcon()));
    icon.setIconList(frames);
    EXPECT_TRUE(shows(frames[0]));
    icon.cycleNextFrame();
    icon.cycleNextFrame();
    EXPECT_TRUE(shows(frames[2]));
    icon.cycleNextFrame();
    icon.cycleNextFrame();
    EXPECT_TRUE(shows(frames[4]));
    // No wait is needed, since frame 4 has just been seen. This also proves that the comparison
    // can tell two frames apart.
    EXPECT_FALSE(screenShows(icon.geometry(), picture(frames[2])));
    icon.setCycleIcons(false);
    icon.clearIconList();
    icon.setIcon(mainIcon());
    EXPECT_TRUE(shows(mainIcon()));
}

TEST_F(TCoolTrayIconTest, MinimizingTheOwnerHidesItInTheTray)
{
    // Asks the X server, because Qt's isVisible() stays true for an iconified window. The result
    // is one line such as "Map State: IsViewable".
    const auto mapState = [&] {
        return run(QStringLiteral("xwininfo"),
                   {QStringLiteral("-id"), QString::number(owner.winId())})
            .split(QLatin1Char('\n'))
            .filter(QLatin1String("Map State"))
            .join(QString())
            .trimmed();
    };
    struct Case
    {
        const char* what;
        bool shown;
        bool minimizeToTray;
        bool byWindowManager;
        int reports;
        bool backByShowNormal;
    } cases[] = {
        {"shown, minimized by the program", true, true, false, 1, false},
        {"shown, minimized by the program, back by showNormal", true, true, false, 1, true},
        {"shown, iconified by the window manager", true, true, true, 1, false},
        {"already hidden", false, true, false, 0, true},
        {"minimize-to-tray off", true, false, false, 0, false},
    };
    owner.resize(300, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        icon.setMinimizeToTray(c.minimizeToTray);
        owner.showNormal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        if (!c.shown) {
            owner.hide();
            ASSERT_TRUE(
                waitFor([&] { return mapState() == QLatin1String("Map State: IsUnMapped"); }));
        }
        // Made only now, so that showing and hiding during the set-up can't add to the count.
        QSignalSpy minimized(&icon, &TCoolTrayIcon::MinimizeToTray);
        if (c.byWindowManager)
            xdotool({QStringLiteral("windowminimize"), QString::number(owner.winId())});
        else if (c.shown)
            owner.showMinimized();
        else
            owner.setWindowState(owner.windowState() | Qt::WindowMinimized);

        if (!c.minimizeToTray) {
            // An ordinary minimize: the window manager iconifies it.
            ASSERT_TRUE(
                waitFor([&] { return mapState() == QLatin1String("Map State: IsUnMapped"); }));
            QCoreApplication::processEvents();
            EXPECT_TRUE(owner.isVisible());
            EXPECT_TRUE(owner.isMinimized());
            EXPECT_EQ(minimized.count(), 0);
            continue;
        }
        // For the hidden case this holds at once, with zero reports. Events are then processed
        // once more so that a surplus report can still come in before the exact count.
        ASSERT_TRUE(waitFor([&] { return !owner.isVisible() && minimized.count() >= c.reports; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(minimized.count(), c.reports);
        // Off the screen for real, and back as a normal window when shown again.
        EXPECT_TRUE(waitFor([&] { return mapState() == QLatin1String("Map State: IsUnMapped"); }));
        // show() keeps a minimized state, so the window comes back normal only if that flag has
        // been dropped by then; showNormal() clears it itself.
        if (c.backByShowNormal)
            owner.showNormal();
        else
            owner.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&owner));
        EXPECT_FALSE(owner.isMinimized());
        EXPECT_TRUE(waitFor([&] { return mapState() == QLatin1String("Map State: IsViewable"); }));
    }
}

TEST_F(TCoolTrayIconTest, ComesBackWhenTheTrayHostRestarts)
{
    ASSERT_TRUE(waitFor([&] { return docked(); }));
    const QString dir = qEnvironmentVariable("VANTELO_DESKTOP_DIR");
    ASSERT_FALSE(dir.isEmpty());
    QFile pidFile(dir + QStringLiteral("/trayer.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 oldPid = pidFile.readAll().trimmed().toLongLong();
    pidFile.close();
    // Unreadable text gives 0, and kill with 0 would signal the whole process group of the caller.
    ASSERT_GT(oldPid, 0);

    run(QStringLiteral("kill"), {QString::number(oldPid)});
    ASSERT_TRUE(waitFor([&] { return !QDir(QStringLiteral("/proc/%1").arg(oldPid)).exists(); }));
    // The old docking must be seen to end, or the later wait for docked() could pass on it.
    ASSERT_TRUE(waitFor([&] { return !docked(); }));

    // Started the way tools/desktop.sh starts it.
    QProcess trayer;
    trayer.setProgram(QStringLiteral("trayer"));
    trayer.setArguments(
        {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
         QStringLiteral("right"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
         QStringLiteral("--SetPartialStrut"), QStringLiteral("true"), QStringLiteral("--expand"),
         QStringLiteral("true"), QStringLiteral("--width"), QStringLiteral("12"),
         QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--tint"),
         QStringLiteral("0xd0d0d0"), QStringLiteral("--transparent"), QStringLiteral("false")});
    trayer.setStandardOutputFile(dir + QStringLiteral("/trayer.log"), QIODevice::Append);
    trayer.setStandardErrorFile(dir + QStringLiteral("/trayer.log"), QIODevice::Append);
    qint64 newPid = 0;
    // Detached, so trayer outlives this object and the test; its pid goes into the file, where the
    // next reader finds the running process and not the killed one.
    ASSERT_TRUE(trayer.startDetached(&newPid));
    ASSERT_TRUE(pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    pidFile.write(QByteArray::number(newPid) + '\n');
    pidFile.close();

    ASSERT_TRUE(waitFor([&] { return docked(); }, 10000));

    // And it still answers the mouse.
    QSignalSpy clicks(&icon, &TCoolTrayIcon::Click);
    atIcon({QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(waitFor([&] { return clicks.count() == 1; }));
}

} // namespace tcool_tray_icon_test
