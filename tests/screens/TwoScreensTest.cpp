// Captures on an X desktop of two screens of different sizes side by side (tools/desktop.sh
// with two sizes): the screen the pointer is on is frozen, the overlay covers it and the editor
// opens on it.

#include "platform/ScreenCopy.h"
#include "support/AppProcess.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::AppProcess;
using testsupport::waitFor;

namespace two_screens_test {

QString xdotool(const QStringList& arguments)
{
    return testsupport::run(QStringLiteral("xdotool"), arguments).trimmed();
}

void moveTo(QPoint p)
{
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
}

// A press at `from`, moves on the way, a release at `to`, in desktop coordinates.
void drag(QPoint from, QPoint to)
{
    const QPoint middle = (from + to) / 2;
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QString::number(middle.x()), QString::number(middle.y()), QStringLiteral("mousemove"),
             QString::number(to.x()), QString::number(to.y())});
    waitFor([] { return false; }, 100);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

QRect rectOf(const QJsonValue& value)
{
    const QJsonArray r = value.toArray();
    return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
}

// Another program's window covering one screen with a picture of its own.
class CoverWindow : public QWidget
{
public:
    CoverWindow(QScreen* screen, QImage picture)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), picture_(std::move(picture))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), picture_);
    }

private:
    QImage picture_;
};

class TwoScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        screens_ = QGuiApplication::screens();
        ASSERT_EQ(screens_.size(), 2) << "the desktop must have two screens";
        ASSERT_NE(screens_[0]->size(), screens_[1]->size());
        // Pictures that tell the screens apart and every pixel of each from its neighbours.
        for (QScreen* screen : screens_) {
            const QSize size = platform::screenPixels(screen).size();
            covers_.push_back(
                std::make_unique<CoverWindow>(screen, screen == QGuiApplication::primaryScreen()
                                                          ? testsupport::patternImage(size)
                                                          : testsupport::blocksImage(size)));
            covers_.back()->show();
        }
        for (size_t i = 0; i < covers_.size(); ++i)
            ASSERT_TRUE(waitFor([&] { return screenShows(i); }));
    }

    void startApp()
    {
        app_.start({QStringLiteral("-tray")});
        ASSERT_TRUE(app_.waitUntilReady());
    }

    // The cover's picture is on its screen, but for the tray host's strip along the bottom of
    // the primary one (tools/desktop.sh puts it there, 24 pixels high), which comes over the
    // cover once a window of the program had the focus.
    bool screenShows(size_t i) const
    {
        QScreen* screen = screens_[int(i)];
        QImage copy;
        if (!platform::copyScreen(screen, copy))
            return false;
        QRect seen(QPoint(0, 0), copy.size());
        if (screen == QGuiApplication::primaryScreen())
            seen.setBottom(seen.bottom() - PanelHeight);
        return copy.convertToFormat(QImage::Format_RGB32).copy(seen) ==
               covers_[i]->picture().copy(seen);
    }

    static constexpr int PanelHeight = 24;

    QJsonObject capture() const { return app_.ask("capture"); }

    // The overlay up on `screen`: the frozen screen is that one, and the window covers it
    // (in the program's coordinates: a screen at scale factor 2 is half as large there, and
    // stays where it is), with no frame, as Qt has it and as the X server has it.
    bool overlayOn(const QScreen* screen, int scale = 1) const
    {
        const QJsonObject s = capture();
        const QRect area(screen->geometry().topLeft(), screen->geometry().size() / scale);
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               s.value(QStringLiteral("selecting")).toBool() &&
               s.value(QStringLiteral("captureScreen")).toString() == screen->name() &&
               rectOf(s.value(QStringLiteral("form2Frame"))) == area &&
               !s.value(QStringLiteral("form2Framed")).toBool(true);
    }

    // What the X server and the window manager hold of the program's window: for a failure's
    // message.
    QString windowSystemView() const
    {
        const QString id = capture().value(QStringLiteral("form2Window")).toString();
        QString view = QStringLiteral("window %1\n").arg(id);
        view += testsupport::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        view += testsupport::run(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-children"), QStringLiteral("-id"), id});
        view += testsupport::run(
            QStringLiteral("xprop"),
            {QStringLiteral("-id"), id, QStringLiteral("WM_STATE"), QStringLiteral("_NET_WM_STATE"),
             QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("_MOTIF_WM_HINTS"),
             QStringLiteral("_NET_FRAME_EXTENTS")});
        view += QStringLiteral("focus: ") + xdotool({QStringLiteral("getwindowfocus")}) +
                QLatin1Char('\n');
        view += testsupport::run(QStringLiteral("xprop"),
                                 {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
        return view;
    }

    bool editorShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               !s.value(QStringLiteral("selecting")).toBool() &&
               s.value(QStringLiteral("toolbarVisible")).toBool();
    }

    bool hidden() const { return !capture().value(QStringLiteral("form2Visible")).toBool(true); }

    QImage editorPicture() const
    {
        const QJsonObject s = app_.ask("picture");
        return QImage::fromData(
                   QByteArray::fromBase64(s.value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    // A capture with the pointer at `pointer`, up to the overlay on `screen`.
    void startCaptureAt(QPoint pointer, const QScreen* screen, int scale = 1)
    {
        moveTo(pointer);
        xdotool({QStringLiteral("key"), QStringLiteral("alt+s")});
        ASSERT_TRUE(waitFor([&] { return overlayOn(screen, scale); }))
            << QJsonDocument(capture()).toJson().toStdString() << windowSystemView().toStdString()
            << (app_.isRunning() ? "" : "the program ended");
        waitFor([] { return false; }, 200);
    }

    void closeEditor()
    {
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([this] { return hidden(); }))
            << QJsonDocument(capture()).toJson().toStdString() << windowSystemView().toStdString();
        for (size_t i = 0; i < covers_.size(); ++i) {
            ASSERT_TRUE(waitFor([&] { return screenShows(i); }));
        }
    }

    void lookAt(const QString& name) const
    {
        const QString path = QDir::temp().filePath(name);
        testsupport::run(QStringLiteral("import"),
                         {QStringLiteral("-window"), QStringLiteral("root"), path});
    }

    QList<QScreen*> screens_;
    std::vector<std::unique_ptr<CoverWindow>> covers_;
    testsupport::ScratchHome home_;
    AppProcess app_{home_.path()};
};

// With the pointer on either screen, the capture freezes that one: Ctrl+A gives its pixels
// exactly, at its own size, a drag a region of it; the editor opens on it.
TEST_F(TwoScreens, TheScreenUnderThePointerIsFrozenAndTheEditorOpensOnIt)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    for (size_t i = 0; i < covers_.size(); ++i) {
        QScreen* screen = screens_[int(i)];
        SCOPED_TRACE(screen->name().toStdString());
        const QRect area = screen->geometry();
        const QImage& shown = covers_[i]->picture();

        // What the screen shows, panel and all, is what the capture must freeze.
        QImage before;
        ASSERT_TRUE(platform::copyScreen(screen, before));
        startCaptureAt(area.center(), screen);
        lookAt(QStringLiteral("vantelo-two-screens-overlay-%1.png").arg(i));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        ASSERT_TRUE(waitFor([this] { return editorShown(); }));
        const QImage whole = editorPicture();
        EXPECT_EQ(whole.size(), area.size());
        EXPECT_TRUE(whole == before);
        // The editor on that screen.
        QRect frame;
        EXPECT_TRUE(waitFor([&] {
            frame = rectOf(capture().value(QStringLiteral("form2Frame")));
            return area.contains(frame.center()) &&
                   capture().value(QStringLiteral("form2Screen")).toString() == screen->name();
        })) << frame.x()
            << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        lookAt(QStringLiteral("vantelo-two-screens-editor-%1.png").arg(i));
        closeEditor();

        // A drag on that screen: the region in that screen's own pixels.
        const QRect region(100, 120, 240, 180);
        startCaptureAt(area.topLeft() + QPoint(500, 400), screen);
        drag(area.topLeft() + region.topLeft(),
             area.topLeft() + region.topLeft() + QPoint(region.width(), region.height()));
        ASSERT_TRUE(waitFor([this] { return editorShown(); }));
        EXPECT_TRUE(editorPicture() == shown.copy(region));
        closeEditor();
    }
}

// A drag carried past the frozen screen onto the other one ends at the frozen screen's edge:
// what is beyond it was not frozen, so nothing of it comes into the picture.
TEST_F(TwoScreens, ADragOntoTheOtherScreenEndsAtTheFrozenScreensEdge)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    QScreen* left =
        screens_[0]->geometry().x() < screens_[1]->geometry().x() ? screens_[0] : screens_[1];
    QScreen* right = left == screens_[0] ? screens_[1] : screens_[0];
    const size_t leftIndex = left == screens_[0] ? 0 : 1;
    const size_t rightIndex = 1 - leftIndex;
    const QRect l = left->geometry();
    const QRect r = right->geometry();

    // From the left screen onto the right one: up to the left screen's last column.
    startCaptureAt(l.topLeft() + QPoint(l.width() - 200, 100), left);
    drag(l.topLeft() + QPoint(l.width() - 200, 100), r.topLeft() + QPoint(150, 300));
    ASSERT_TRUE(waitFor([this] { return editorShown(); }));
    EXPECT_TRUE(editorPicture() ==
                covers_[leftIndex]->picture().copy(l.width() - 200, 100, 200, 200));
    closeEditor();

    // From the right screen back onto the left one: from the right screen's first column.
    startCaptureAt(r.topLeft() + QPoint(120, 50), right);
    drag(r.topLeft() + QPoint(120, 50), l.topLeft() + QPoint(l.width() - 300, 250));
    ASSERT_TRUE(waitFor([this] { return editorShown(); }));
    EXPECT_TRUE(editorPicture() == covers_[rightIndex]->picture().copy(0, 50, 120, 200));
    closeEditor();

    // And to the last pixel of the right screen, where the pointer stops: its edges included.
    const QPoint last = r.bottomRight();
    startCaptureAt(r.topLeft() + QPoint(300, 300), right);
    drag(r.topLeft() + QPoint(300, 300), last);
    ASSERT_TRUE(waitFor([this] { return editorShown(); }));
    EXPECT_TRUE(editorPicture() ==
                covers_[rightIndex]->picture().copy(300, 300, r.width() - 300, r.height() - 300));
    closeEditor();
}

// The program at scale factor 2 on the second screen only: a capture there freezes its device
// pixels, every one of them, and one on the primary screen its own, at scale 1.
TEST_F(TwoScreens, EachScreenIsFrozenAtItsOwnScale)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    QScreen* other = screens_[0] == primary ? screens_[1] : screens_[0];
    {
        const testsupport::EnvironmentFor scales(
            "QT_SCREEN_SCALE_FACTORS",
            (primary->name() + QStringLiteral("=1;") + other->name() + QStringLiteral("=2"))
                .toLatin1());
        ASSERT_NO_FATAL_FAILURE(startApp());
    }
    for (QScreen* screen : {other, primary}) {
        SCOPED_TRACE(screen->name().toStdString());
        const int scale = screen == other ? 2 : 1;
        QImage before;
        ASSERT_TRUE(platform::copyScreen(screen, before));
        startCaptureAt(screen->geometry().topLeft() + QPoint(300, 300), screen, scale);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        ASSERT_TRUE(waitFor([this] { return editorShown(); }));
        const QImage whole = editorPicture();
        EXPECT_EQ(whole.size(), screen->geometry().size());
        EXPECT_TRUE(whole == before);
        closeEditor();
    }
}

} // namespace two_screens_test
