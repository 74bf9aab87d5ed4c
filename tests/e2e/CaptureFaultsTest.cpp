// Captures started where a user starts them by accident: during a drag, over a dialog, over the
// options window; crops as large as the screen, and as small as allowed.

#include "platform/ScreenCopy.h"
#include "support/AppProcess.h"
#include "support/Pointer.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

#include <memory>

#include <gtest/gtest.h>

using testsupport::AppProcess;
using testsupport::PatternWindow;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace capture_faults_test_e2e {

QString xdotool(const QStringList& arguments)
{
    return testsupport::run(QStringLiteral("xdotool"), arguments).trimmed();
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

int mappedCaptureWindows()
{
    const QString ids =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Preview - Add note : Vantelo$")});
    return ids.isEmpty() ? 0 : static_cast<int>(ids.split(QLatin1Char('\n')).size());
}

QImage screenNow()
{
    QImage screen;
    platform::copyPrimaryScreen(screen);
    return screen.convertToFormat(QImage::Format_RGB32);
}

// The screen above the panel, where the pattern window shows.
QRect patternArea()
{
    return QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->availableGeometry().size());
}

class CaptureFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pattern_.show();
        ASSERT_TRUE(waitFor([this] {
            return screenNow().copy(0, 0, 600, 400) == pattern_.pattern().copy(0, 0, 600, 400);
        }));
    }

    void startApp(const QStringList& arguments = {QStringLiteral("-tray")}, int scale = 1)
    {
        scale_ = scale;
        const QByteArray old = qgetenv("QT_SCALE_FACTOR");
        if (scale != 1)
            qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
        app().start(arguments);
        if (old.isNull())
            qunsetenv("QT_SCALE_FACTOR");
        else
            qputenv("QT_SCALE_FACTOR", old);
        ASSERT_TRUE(app().waitUntilReady());
    }

    QJsonObject capture() const { return app().ask("capture"); }
    int grabs() const { return capture().value(QStringLiteral("grabCount")).toInt(-1); }
    QRect control(const char* name) const
    {
        return rectFrom(app().ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    }

    bool overlayShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               s.value(QStringLiteral("selecting")).toBool() && mappedCaptureWindows() == 1 &&
               rectFrom(s.value(QStringLiteral("form2Frame"))) ==
                   QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->size() / scale_);
    }

    // Alt+S, and the overlay of one more screen copy on the screen.
    void startCapture()
    {
        const int before = grabs();
        xdotool({QStringLiteral("key"), QStringLiteral("alt+s")});
        ASSERT_TRUE(waitFor([&] { return grabs() > before && overlayShown(); }));
        pause(200); // the overlay's first paint
    }

    bool editorShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               !s.value(QStringLiteral("selecting")).toBool() &&
               s.value(QStringLiteral("toolbarVisible")).toBool() && mappedCaptureWindows() == 1;
    }

    bool hidden() const
    {
        return !capture().value(QStringLiteral("form2Visible")).toBool(true) &&
               mappedCaptureWindows() == 0;
    }

    QImage picture() const
    {
        const QJsonObject s = app().ask("picture");
        return QImage::fromData(
                   QByteArray::fromBase64(s.value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    QStringList messageBoxes() const
    {
        QStringList texts;
        for (const QJsonValue& v : capture().value(QStringLiteral("messageBoxes")).toArray())
            texts << v.toString();
        return texts;
    }

    // A drag to the editor over `region` (screen pixels); its picture must be those pixels.
    void cropAndCompare(const QRect& region)
    {
        ASSERT_TRUE(testsupport::pointer::drag(
            region.topLeft(), region.topLeft() + QPoint(region.width(), region.height())));
        ASSERT_TRUE(waitFor([this] { return editorShown(); }));
        EXPECT_TRUE(picture() == pattern_.pattern().copy(region));
    }

    int scale_ = 1;
    PatternWindow pattern_;
    testsupport::ScratchHome home_;
    std::unique_ptr<AppProcess> app_ = std::make_unique<AppProcess>(home_.path());
    AppProcess& app() const { return *app_; }
};

TEST_F(CaptureFaults, AltSDuringASelectionDragLeavesNoBandInEitherPicture)
{
    startApp();
    startCapture();
    const QRect band(100, 100, 200, 160);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100"),
             QStringLiteral("mousedown"), QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("180")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("260")});
    // The band is on the screen: the drag reached the overlay.
    ASSERT_TRUE(waitFor([&] {
        return screenNow().copy(band.adjusted(0, 0, 1, 1)) !=
               pattern_.pattern().copy(band.adjusted(0, 0, 1, 1));
    }));

    // Alt+S with the button still down: a new copy, of a screen without the band.
    const int before = grabs();
    xdotool({QStringLiteral("key"), QStringLiteral("alt+s")});
    ASSERT_TRUE(waitFor([&] { return grabs() == before + 1 && overlayShown(); }));
    EXPECT_TRUE(picture().copy(patternArea()) == pattern_.pattern().copy(patternArea()));

    // The old drag goes on and ends: it draws nothing on the new picture and crops nothing.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("350"), QStringLiteral("300")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("380"), QStringLiteral("320")});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // A fresh drag is taken: the old one's end has been handled before it.
    cropAndCompare(QRect(120, 90, 240, 180));
    EXPECT_EQ(grabs(), before + 1);
}

TEST_F(CaptureFaults, AltSWhileTheColourDialogIsOpenGivesAnOverlayThatEscapeCloses)
{
    startApp();
    startCapture();
    cropAndCompare(QRect(200, 150, 300, 200));
    const QRect colour = control("ToolButton2");
    ASSERT_FALSE(colour.isEmpty());
    // The screen as the next copy must show it: the editor, the pointer resting on the button.
    ASSERT_TRUE(testsupport::pointer::moveTo(colour.center()));
    QImage editor;
    ASSERT_TRUE(waitFor([&] {
        const QImage before = editor;
        pause(300);
        editor = screenNow();
        return editor == before;
    }));
    ASSERT_TRUE(testsupport::pointer::click(colour.center()));
    ASSERT_TRUE(waitFor([this] {
        return capture().value(QStringLiteral("modalWindow")).toString() ==
               QLatin1String("ColorDialog1");
    }));
    pause(300); // the dialog's first paint

    startCapture();
    EXPECT_EQ(capture().value(QStringLiteral("modalWindow")).toString(), QString());
    // Nothing of the dialog in it; the button itself may show its press.
    const QImage copy = picture();
    ASSERT_EQ(copy.size(), editor.size());
    int differing = 0;
    for (int y = 0; y < copy.height(); ++y) {
        for (int x = 0; x < copy.width(); ++x) {
            if (!colour.contains(x, y) && copy.pixel(x, y) != editor.pixel(x, y))
                ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << "pixels of the dialog in the new copy";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([this] { return hidden(); }));
    // The program goes on taking captures.
    startCapture();
    cropAndCompare(QRect(50, 60, 80, 80));
}

TEST_F(CaptureFaults, TheTooSmallBoxIsNeverInTheNextCapture)
{
    startApp();
    for (const bool closedByUser : {true, false}) {
        SCOPED_TRACE(closedByUser ? "box closed by the user" : "capture asked for over the box");
        startCapture();
        testsupport::pointer::click({300, 300});
        ASSERT_TRUE(waitFor([this] {
            return messageBoxes() ==
                   QStringList{QStringLiteral("Image too small (min 20x20px). Please try again.")};
        }));
        pause(300); // the box's first paint
        if (closedByUser) {
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            ASSERT_TRUE(waitFor([this] { return messageBoxes().isEmpty(); }));
        }
        startCapture();
        EXPECT_TRUE(messageBoxes().isEmpty());
        EXPECT_TRUE(picture().copy(patternArea()) == pattern_.pattern().copy(patternArea()));
        cropAndCompare(QRect(250, 220, 200, 150));
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([this] { return hidden(); }));
    }
}

TEST_F(CaptureFaults, TrayIconIsInTheFrozenPictureWhenTheOptionsWindowGoesToTheTray)
{
    // A window covering the whole screen would be raised over the panel when it gets the focus
    // from the options window: here the desktop itself is behind.
    pattern_.hide();
    // No stored account: the options window opens at the start.
    startApp({});
    QRect tray;
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject s = app().state();
        tray = rectFrom(s.value(QStringLiteral("trayRect")));
        return s.value(QStringLiteral("visible")).toBool() && !tray.isEmpty();
    }));
    // The icon as the screen shows it, once it has been drawn.
    QImage icon;
    ASSERT_TRUE(waitFor([&] {
        const QImage before = icon;
        pause(300);
        icon = screenNow().copy(tray);
        return icon == before &&
               icon.pixel(0, 0) != icon.pixel(tray.width() / 2, tray.height() / 2);
    }));

    startCapture();
    EXPECT_TRUE(app().state().value(QStringLiteral("hiddenToTray")).toBool());
    EXPECT_TRUE(picture().copy(tray) == icon) << "the icon is missing from the frozen picture";
}

TEST_F(CaptureFaults, TextBoxOnASmallCropShowsAllItsText)
{
    startApp();
    for (const QSize crop : {QSize(100, 60), QSize(20, 20)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(crop.width()).arg(crop.height()).toStdString());
        startCapture();
        cropAndCompare(QRect(QPoint(400, 300), crop));
        ASSERT_TRUE(testsupport::pointer::click(control("TextButton").center()));
        ASSERT_TRUE(waitFor([this] { return capture().value("currentTool").toInt() == 5; }));
        const QRect image = control("Image1");
        ASSERT_EQ(image.size(), crop);
        ASSERT_TRUE(testsupport::pointer::click(image.topLeft() + QPoint(10, 10)));
        QRect box;
        ASSERT_TRUE(waitFor([&] {
            box = control("Memo1");
            return !box.isEmpty();
        }));
        // Moved aside, so that the pointer hides no letter.
        testsupport::pointer::moveTo(image.topLeft() + QPoint(0, 200));
        xdotool({QStringLiteral("type"), QStringLiteral("Important bug here")});
        // The letters beyond the picture's right edge show, as dark pixels on the box.
        const QRect beyond(image.right() + 1, box.top(), box.right() - image.right(), box.height());
        int dark = 0;
        const bool shown = waitFor([&] {
            const QImage screen = screenNow().copy(beyond);
            dark = 0;
            for (int y = 0; y < screen.height(); ++y) {
                for (int x = 0; x < screen.width(); ++x)
                    dark += qGray(screen.pixel(x, y)) < 80 ? 1 : 0;
            }
            return dark > 100;
        });
        EXPECT_TRUE(shown) << dark << " dark pixels right of the picture";
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([this] { return hidden(); }));
    }
}

TEST_F(CaptureFaults, FullScreenSelectionGivesAnEditorInsideTheWorkArea)
{
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(QStringLiteral("scale factor %1").arg(scale).toStdString());
        app_ = std::make_unique<AppProcess>(home_.path());
        startApp({QStringLiteral("-tray")}, scale);
        startCapture();
        const QSize screen = QGuiApplication::primaryScreen()->size();
        ASSERT_TRUE(testsupport::pointer::drag({0, 0}, {screen.width() - 1, screen.height() - 1}));
        ASSERT_TRUE(waitFor([this] { return editorShown(); }));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect work(available.topLeft() / scale, available.size() / scale);
        QRect frame;
        QRect upload;
        const bool inside = waitFor([&] {
            frame = rectFrom(capture().value(QStringLiteral("form2Frame")));
            upload = control("Button1");
            // Upload in the frame, or in the toolbar's overflow where the screen is too narrow.
            return work.contains(frame) && (upload.isEmpty() || frame.contains(upload));
        });
        EXPECT_TRUE(inside) << "frame " << frame.x() << "," << frame.y() << " " << frame.width()
                            << " x " << frame.height() << "; work area " << work.width() << " x "
                            << work.height();
        // The editor uses the room there is: the picture scrolls inside it.
        EXPECT_GE(frame.width(), work.width() - 1);
        EXPECT_GE(frame.height(), work.height() - 1);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([this] { return hidden(); }));
    }
}

} // namespace capture_faults_test_e2e
