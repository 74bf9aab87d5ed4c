/*
 * Drives the running program from outside with xdotool's pointer and key events and checks the
 * picture it captured. A pattern window covers the screen first, so what the editor holds can be
 * compared pixel for pixel with the same rectangle of the pattern. The fixture's helpers combine
 * two views: the state the program reports as JSON and the windows the X server has mapped. A test
 * starts the program, opens the overlay, drags, waits for the editor, and waits for both views to
 * say hidden before it captures again. Input is handled at the program's own pace, so conditions
 * are polled, not checked once.
 */
#include "platform/ScreenCopy.h"
#include "platform/SettingsStore.h"
#include "support/AppProcess.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

using testsupport::AppProcess;
using testsupport::PatternWindow;
using testsupport::waitFor;

namespace capture_test_e2e {

// The list of open boxes is compared with exactly this text, so a change of wording in the program
// has to be made here too.
const QString TooSmall = QStringLiteral("Image too small (min 20x20px). Please try again.");

// The output comes back without its final newline, so a search that finds nothing gives an empty
// string, which the window count relies on.
QString xdotool(const QStringList& arguments)
{
    return testsupport::run(QStringLiteral("xdotool"), arguments).trimmed();
}

// Asks the X server, not the program, so a window the program believes shown but that is not
// mapped is not counted. The title is anchored at both ends, which keeps longer titles that
// contain it out of the count.
int mappedCaptureWindows()
{
    const QString ids =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Preview - Add note : Vantelo$")});
    // One id stands on each line. The empty case is taken first because splitting an empty string
    // still gives one element, which would count as a window.
    return ids.isEmpty() ? 0 : static_cast<int>(ids.split(QLatin1Char('\n')).size());
}

// Points are pixels of the X screen. The button goes down at `from`, the pointer stops halfway and
// then at `to`, and the button comes up after a pause.
void drag(QPoint from, QPoint to)
{
    const QPoint middle = (from + to) / 2;
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QString::number(middle.x()), QString::number(middle.y()), QStringLiteral("mousemove"),
             QString::number(to.x()), QString::number(to.y())});
    // The condition is never true, so this waits out its 100 ms: the program gets time to follow
    // the motion before the release arrives.
    waitFor([] { return false; }, 100);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// Expects [x, y, width, height]. A missing or malformed value gives a null rectangle, which is
// empty and equals no expected frame, so polling callers simply try again.
QRect rectOf(const QJsonValue& value)
{
    const QJsonArray r = value.toArray();
    return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
}

// The order of the members matters: `home_` stands before `app_` because `app_` is built from its
// path, and destruction runs the other way, so `app_` goes while the home still exists.
class CaptureE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pattern_.show();
        // Showing a window is asynchronous. The real screen is read until the pattern is on it, as
        // a capture taken earlier would hold the bare desktop and fail every pixel comparison.
        ASSERT_TRUE(waitFor([this] {
            QImage screen;
            return platform::copyPrimaryScreen(screen) &&
                   screen.copy(0, 0, 600, 400) == pattern_.pattern().copy(0, 0, 600, 400);
        }));
    }

    // A fatal assertion returns from the function it stands in, which is why the helpers that use
    // one return void.
    void startApp(const QStringList& arguments = {QStringLiteral("-tray")})
    {
        app_.start(arguments);
        ASSERT_TRUE(app_.waitUntilReady());
    }

    // Each call asks the program again. A check that needs several fields of one moment keeps the
    // answer in a variable.
    QJsonObject capture() const { return app_.ask("capture"); }

    // Asks for exactly one mapped window, so a second overlay fails it as well. The program
    // reports its frame in logical pixels: with `scale_` at 2, a 1280 x 800 screen must give a
    // frame of 640 x 400 at the origin.
    bool overlayShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               s.value(QStringLiteral("selecting")).toBool() && mappedCaptureWindows() == 1 &&
               rectOf(s.value(QStringLiteral("form2Frame"))) ==
                   QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->size() / scale_);
    }

    // Needs a program that is ready and a screen showing the pattern, since the overlay's picture
    // is taken at the key press.
    void startCapture()
    {
        xdotool({QStringLiteral("key"), QStringLiteral("alt+s")});
        ASSERT_TRUE(waitFor([this] { return overlayShown(); }));
        // The window manager has placed the overlay; give the first paint its moment.
        waitFor([] { return false; }, 200);
    }

    // Overlay and editor are the same window. It is the editor once selecting has ended and the
    // toolbar is visible.
    bool editorShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               !s.value(QStringLiteral("selecting")).toBool() &&
               s.value(QStringLiteral("toolbarVisible")).toBool() && mappedCaptureWindows() == 1;
    }

    // PNG is lossless, so the pixels survive the transfer; a missing or broken answer gives a null
    // image. Callers that compare pixels convert to RGB32 first, because QImage treats images of
    // different formats as unequal.
    QImage editorPicture() const
    {
        const QJsonObject s = app_.ask("picture");
        return QImage::fromData(
            QByteArray::fromBase64(s.value(QStringLiteral("picture")).toString().toLatin1()),
            "PNG");
    }

    // The default of true makes a missing answer count as visible, so a program that does not
    // reply cannot pass for a hidden one.
    bool hidden() const
    {
        return !capture().value(QStringLiteral("form2Visible")).toBool(true) &&
               mappedCaptureWindows() == 0;
    }

    QStringList messageBoxes() const
    {
        QStringList texts;
        for (const QJsonValue& v : capture().value(QStringLiteral("messageBoxes")).toArray())
            texts << v.toString();
        return texts;
    }

    int scale_ = 1; // the program's scale factor
    PatternWindow pattern_;
    testsupport::ScratchHome home_;
    AppProcess app_{home_.path()};
};

// Both directions run in one process, so the second pass also shows that a closed editor leaves
// the program able to capture again.
TEST_F(CaptureE2E, HotkeyAndDragGiveTheScreenPixelsOfTheRegionInEitherDirection)
{
    startApp();
    const QRect region(100, 120, 240, 180);
    for (const bool upLeft : {false, true}) {
        SCOPED_TRACE(upLeft ? "dragged up and to the left" : "dragged down and to the right");
        startCapture();
        const QPoint a = region.topLeft();
        // The far corner is built from width and height because QRect::bottomRight() lies one
        // pixel short: it is (339, 299) here, while the drag has to end at (340, 300) to span 240
        // x 180.
        const QPoint b = region.topLeft() + QPoint(region.width(), region.height());
        upLeft ? drag(b, a) : drag(a, b);
        ASSERT_TRUE(waitFor([this] { return editorShown(); }));
        const QImage picture = editorPicture().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(picture.size(), region.size());
        // Exactly the screen's pixels: no trace of the rubber band, no offset.
        EXPECT_TRUE(picture == pattern_.pattern().copy(region));
        EXPECT_TRUE(capture().value(QStringLiteral("backupValid")).toBool());
        EXPECT_EQ(capture().value(QStringLiteral("comment")).toString(),
                  QStringLiteral("Tag(s), comment"));

        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([this] { return hidden(); }));
        // The backup must go when the editor closes. The default of true lets a missing field fail
        // the check.
        EXPECT_FALSE(capture().value(QStringLiteral("backupValid")).toBool(true));
    }
}

TEST_F(CaptureE2E, AtScaleFactorTwoTheCropIsTheDevicePixelsUnderTheBand)
{
    // A child process takes its environment when it starts, so the variable is set before startApp
    // and put back straight after. The null test tells an unset variable from one set to nothing.
    const QByteArray old = qgetenv("QT_SCALE_FACTOR");
    qputenv("QT_SCALE_FACTOR", "2");
    // Must be set before startCapture, whose check of the overlay's frame divides the screen size
    // by it.
    scale_ = 2;
    startApp();
    if (old.isNull())
        qunsetenv("QT_SCALE_FACTOR");
    else
        qputenv("QT_SCALE_FACTOR", old);
    startCapture();
    // The overlay shows the screen pixel for pixel, not scaled.
    QImage screen;
    ASSERT_TRUE(platform::copyPrimaryScreen(screen));
    EXPECT_TRUE(screen.copy(0, 0, 700, 500) == pattern_.pattern().copy(0, 0, 700, 500));

    // Odd corners fall between the program's logical pixels; the band and the crop follow the
    // pointer to the nearest one. The crop is the device pixels there, none scaled or shifted.
    const QRect region(101, 121, 243, 177);
    drag(region.topLeft(), region.topLeft() + QPoint(region.width(), region.height()));
    ASSERT_TRUE(waitFor([this] { return editorShown(); }));
    const QImage picture = editorPicture().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    // The pattern's colours carry each pixel's own position: red and green hold the low eight bits
    // of x and y, blue holds the next four bits of x in its upper half and of y in its lower half.
    // A first pixel with red 44, green 121 and blue 16 reads as x = 44 + 256 = 300 and y = 121.
    const QRgb first = picture.pixel(0, 0);
    const QPoint origin(qRed(first) | ((qBlue(first) >> 4) << 8),
                        qGreen(first) | ((qBlue(first) & 15) << 8));
    // A logical pixel is two device pixels wide, so the corner at 101, 121 may land on 100 or 102
    // and on 120 or 122: one off on each axis, two in sum.
    EXPECT_LE((origin - region.topLeft()).manhattanLength(), 2);
    // The right edge, 101 + 243 = 344, is even and stays put, so the width comes out as 244 or
    // 242. The height varies in the same way.
    EXPECT_LE(std::abs(picture.width() - region.width()), 1);
    EXPECT_LE(std::abs(picture.height() - region.height()), 1);
    // The tolerance covers only the place. At the origin and size actually found, the content has
    // to match exactly.
    EXPECT_TRUE(picture == pattern_.pattern().copy(QRect(origin, picture.size())));
}

TEST_F(CaptureE2E, EscapeInTheOverlayClosesItAndTheNextCaptureStartsAfresh)
{
    startApp();
    startCapture();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([this] { return hidden(); }));
    // Cancelling is not a selection that is too small, so no message may appear.
    EXPECT_TRUE(messageBoxes().isEmpty());
    // The key reached a window that still takes captures: the next one works end to end.
    startCapture();
    drag({50, 60}, {130, 140});
    ASSERT_TRUE(waitFor([this] { return editorShown(); }));
    EXPECT_TRUE(editorPicture().convertToFormat(QImage::Format_RGB32) ==
                pattern_.pattern().copy(50, 60, 80, 80));
}

// The limit holds for each side on its own: 19 fails even beside 100, and 20 by 20 is the smallest
// that passes.
TEST_F(CaptureE2E, SelectionsUnderTwentyPixelsAreRejectedWithTheMessage)
{
    startApp();
    struct Case
    {
        const char* name;
        QPoint from, to;
        bool accepted;
    };
    const Case cases[] = {
        {"20 x 20", {200, 200}, {220, 220}, true},
        {"19 x 100", {200, 200}, {219, 300}, false},
        {"100 x 19", {200, 200}, {300, 219}, false},
        {"click without a move", {200, 200}, {200, 200}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCapture();
        // A click presses and releases with no motion and no pause between, which drag() would add
        // even for equal points.
        if (c.from == c.to) {
            xdotool({QStringLiteral("mousemove"), QString::number(c.from.x()),
                     QString::number(c.from.y()), QStringLiteral("click"), QStringLiteral("1")});
        } else {
            drag(c.from, c.to);
        }
        if (c.accepted) {
            ASSERT_TRUE(waitFor([this] { return editorShown(); }));
            EXPECT_TRUE(editorPicture().convertToFormat(QImage::Format_RGB32) ==
                        pattern_.pattern().copy(QRect(c.from, QSize(20, 20))));
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        } else {
            // Comparing the whole list also proves that a single box is open.
            ASSERT_TRUE(waitFor([this] { return messageBoxes() == QStringList{TooSmall}; }));
            // While the box is up the overlay is off the screen, yet the program still reports
            // that it is selecting.
            EXPECT_TRUE(hidden());
            EXPECT_TRUE(capture().value(QStringLiteral("selecting")).toBool());
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            ASSERT_TRUE(waitFor([this] { return messageBoxes().isEmpty(); }));
        }
        // Both branches end with nothing on the screen, so the next case starts from the same
        // state.
        ASSERT_TRUE(waitFor([this] { return hidden(); }));
    }
}

// The whole screen, exactly its size: a drag to its last pixel either way, Ctrl+A, a
// double-click. The editor's picture is the screen's pattern, pixel for pixel.
TEST_F(CaptureE2E, TheWholeScreenByADragToItsLastPixelCtrlAOrADoubleClick)
{
    startApp();
    const QSize size = platform::primaryScreenPixels().size();
    // Elsewhere the size of a crop is the distance between the two points. At the screen's edge
    // the pointer cannot go further: on 1280 x 800 it stops at (1279, 799), and the picture must
    // still be 1280 x 800.
    const QPoint last(size.width() - 1, size.height() - 1);
    const struct
    {
        const char* name;
        std::function<void()> take;
    } cases[] = {
        {"a drag from the first pixel to the last",
         [&] {
             drag({0, 0}, last);
         }},
        {"a drag from the last pixel to the first",
         [&] {
             drag(last, {0, 0});
         }},
        {"Ctrl+A",
         [] {
             xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
         }},
        {"a double-click",
         [] {
             xdotool({QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300"),
                      QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                      QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
         }},
        {"Ctrl+A during a drag",
         [] {
             // The button is held with a selection under way when Ctrl+A arrives, and is released
             // only afterwards. The late release must neither replace the crop nor leave a mark in
             // the picture.
             xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100"),
                      QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                      QStringLiteral("300"), QStringLiteral("250")});
             // Gives the program time to handle the motion before the key, as the pause below does
             // for the key before the release.
             waitFor([] { return false; }, 150);
             xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
             waitFor([] { return false; }, 150);
             xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern is drawn again where the last editor was.
        ASSERT_TRUE(waitFor([this] {
            QImage screen;
            return platform::copyPrimaryScreen(screen) && screen == pattern_.pattern();
        }));
        startCapture();
        c.take();
        // Each way on its own: one that fails leaves the rest to be seen.
        if (waitFor([this] { return editorShown(); })) {
            const QImage picture = editorPicture().convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(picture.size(), size);
            // No band, no drawing from a press that came after the crop.
            EXPECT_TRUE(picture == pattern_.pattern());
        } else {
            ADD_FAILURE() << "no editor";
        }
        EXPECT_TRUE(messageBoxes().isEmpty());
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        // A way that failed may have left a message box, which would take the keys meant for the
        // next one.
        if (!messageBoxes().isEmpty())
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(waitFor([this] { return hidden() && messageBoxes().isEmpty(); }));
    }
}

TEST_F(CaptureE2E, EditorFrameFollowsTheCropSizeRule)
{
    startApp();
    // The cases imply a floor of 650 x 303; beyond it the frame is 20 wider and 98 higher than the
    // crop, as 700 gives 720 and 400 gives 498. The pair 618 x 214 and 619 x 215 straddles a step:
    // one pixel more takes the height from 303 to 215 + 98 = 313, not to 304.
    struct Case
    {
        QSize crop;
        QSize frame;
    };
    // The layout rule's size, and the second toolbar row's 28 pixels below the first.
    const Case cases[] = {
        {{100, 50}, {650, 303}},  {{618, 214}, {650, 303}}, {{619, 215}, {650, 313}},
        {{700, 100}, {720, 303}}, {{300, 400}, {650, 498}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 x %2").arg(c.crop.width()).arg(c.crop.height()).toStdString());
        startCapture();
        drag({20, 20}, QPoint(20, 20) + QPoint(c.crop.width(), c.crop.height()));
        ASSERT_TRUE(waitFor([this] { return editorShown(); }));
        QRect frame;
        // The editor can be visible before it has its final size, so the frame is polled. It is
        // declared outside so that a failure can print the last size seen.
        const bool sized = waitFor([&] {
            frame = rectOf(capture().value(QStringLiteral("form2Frame")));
            return frame.size() == c.frame;
        });
        EXPECT_TRUE(sized) << frame.width() << " x " << frame.height();
        // Centred on the desktop.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Integer centres of odd and even sizes can differ by one pixel.
        EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
        EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([this] { return hidden(); }));
    }
}

TEST_F(CaptureE2E, TwoQuickHotkeyPressesEndWithOneWorkingOverlay)
{
    startApp();
    // One xdotool call sends both presses 30 ms apart, so the second can arrive while the first is
    // still being handled.
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"),
             QStringLiteral("alt+s"), QStringLiteral("alt+s")});
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }));
    // The program counts the presses it received: both arrived, and both were handled.
    ASSERT_TRUE(waitFor(
        [this] { return app_.state().value(QStringLiteral("hotkeyPresses")).toInt() == 2; }));
    EXPECT_TRUE(app_.isRunning());
    // The first look may have come before the second press was handled. With the count at 2, this
    // one shows what both presses left behind.
    EXPECT_TRUE(waitFor([this] { return overlayShown(); })) << "still one overlay";
    drag({300, 200}, {400, 260});
    ASSERT_TRUE(waitFor([this] { return editorShown(); }));
    EXPECT_EQ(editorPicture().size(), QSize(100, 60));
}

TEST_F(CaptureE2E, TrayCaptureDuringTheStartUpMessageBoxShowsOneOverlay)
{
    // An unreadable settings file: the start-up warns in a message box.
    {
        // The path of the settings file depends on this variable, so it points at the program's
        // home just long enough to ask for the path.
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home_.configHome().toLocal8Bit());
        const QString path = platform::settingsFilePath(QStringLiteral("Vantelo"));
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The block closes the file before the program starts, so its content is on disk when the
        // program reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x01\x02 not a settings file \xff\xfe");
    }
    // Started without startApp: the box interrupts the start-up here, so its appearance is the
    // sign to wait for, with 20 seconds allowed.
    app_.start({QStringLiteral("-tray")});
    ASSERT_TRUE(waitFor([this] { return messageBoxes().size() == 1; }, 20000));
    QRect tray;
    ASSERT_TRUE(waitFor([&] {
        const QJsonArray r = app_.state().value(QStringLiteral("trayRect")).toArray();
        tray =
            r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
        // The rectangle stays empty until the icon has docked, and a click before that would miss
        // it.
        return !tray.isEmpty();
    }));
    xdotool({QStringLiteral("mousemove"), QString::number(tray.center().x()),
             QString::number(tray.center().y()), QStringLiteral("click"), QStringLiteral("3")});
    // The box is modal, yet the tray menu opens and its capture item shows the overlay once.
    QRect item;
    // The item's place counts only while the menu is open, so both are read from one answer. The
    // name has to be spelled as the program reports it.
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject s = app_.state();
        if (!s.value(QStringLiteral("menuOpen")).toBool())
            return false;
        for (const QJsonValue& v : s.value(QStringLiteral("menu")).toArray()) {
            if (v[QStringLiteral("name")].toString() == QLatin1String("ScreenCaprure1"))
                item = rectOf(v[QStringLiteral("rect")]);
        }
        return !item.isEmpty();
    })) << "the tray menu did not open while the box was up";
    xdotool({QStringLiteral("mousemove"), QString::number(item.center().x()),
             QString::number(item.center().y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }));
    // The box is still open, so the overlay came up beside it and did not replace it.
    EXPECT_EQ(messageBoxes().size(), 1);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([this] { return hidden(); }));
    EXPECT_TRUE(app_.isRunning());
    // The box closes; the program goes on and captures.
    if (!messageBoxes().isEmpty())
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    // With the box gone, an ordinary capture has to work from hotkey to editor.
    ASSERT_TRUE(waitFor([this] { return messageBoxes().isEmpty(); }));
    startCapture();
    EXPECT_EQ(mappedCaptureWindows(), 1);
    drag({300, 200}, {400, 260});
    ASSERT_TRUE(waitFor([this] { return editorShown(); }));
    EXPECT_TRUE(app_.isRunning());
}

} // namespace capture_test_e2e
