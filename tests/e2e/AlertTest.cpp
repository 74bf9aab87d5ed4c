// The desktop alert as the user sees it on a desktop with a compositing manager and a window
// manager that moves windows with Alt and a drag.

#include "platform/ScreenCopy.h"
#include "platform/x11/X11Connection.h"
#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/Pointer.h"
#include "support/TestSupport.h"
#include "support/UploadOnce.h"

#include <QCursor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using testsupport::AppProcess;
using testsupport::ImageService;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace alert_test_e2e {

const QString Url = QStringLiteral("http://127.0.0.1:8642/i/c4ca4238.png");

QString run(const QString& program, const QStringList& arguments)
{
    return testsupport::run(program, arguments).trimmed();
}

void xdotool(const QStringList& arguments)
{
    run(QStringLiteral("xdotool"), arguments);
}

QImage screenNow()
{
    QImage screen;
    platform::copyPrimaryScreen(screen);
    return screen.convertToFormat(QImage::Format_RGB32);
}

// A stock compositing manager for the test's lifetime. It is up once it owns the screen's
// compositing selection.
class Compositor
{
public:
    Compositor() { process_.start(QStringLiteral("xcompmgr"), {}); }
    ~Compositor()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    bool waitUntilUp() const
    {
        xcb_connection_t* c = platform::x11::connection();
        const xcb_atom_t selection = platform::x11::atom("_NET_WM_CM_S0");
        return c && waitFor([&] {
                   platform::x11::Reply<xcb_get_selection_owner_reply_t> owner(
                       xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection),
                                                     nullptr));
                   return owner && owner->owner != XCB_WINDOW_NONE;
               });
    }

private:
    QProcess process_;
};

class Alert : public ::testing::Test
{
protected:
    void startApp()
    {
        ASSERT_TRUE(service.isRunning());
        app.start({QStringLiteral("-tray")});
        ASSERT_TRUE(app.waitUntilReady());
        ASSERT_TRUE(waitFor([this] { return !rectFrom(app.state().value("trayRect")).isEmpty(); }));
    }
    QJsonObject alert() const
    {
        return app.state()
            .value(QStringLiteral("delivery"))
            .toObject()
            .value(QStringLiteral("alert"))
            .toObject();
    }
    QRect alertRect() const { return rectFrom(alert().value(QStringLiteral("rect"))); }
    QString alertId() const
    {
        return QStringLiteral("0x%1").arg(
            alert().value(QStringLiteral("winId")).toString().toULongLong(), 0, 16);
    }
    // An upload through the editor; returns once the alert is on the screen.
    void deliver()
    {
        testsupport::answerUploadWith(service, Url);
        ASSERT_EQ(testsupport::captureAndUploadOnce(app, service), QString());
        ASSERT_TRUE(waitFor(
            [&] {
                return alert().value(QStringLiteral("visible")).toBool() &&
                       alert().value(QStringLiteral("message")).toString() == Url;
            },
            20000));
        ASSERT_TRUE(waitFor([&] {
            return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), alertId()})
                .contains(QLatin1String("IsViewable"));
        }));
    }

    ImageService service;
    testsupport::ServiceAddressForTest address{service.baseUrl(), QString()};
    QTemporaryDir home;
    AppProcess app{home.path()};
};

TEST_F(Alert, FadesInToOpaqueUnderACompositorWithThePointerAtRest)
{
    Compositor compositor;
    ASSERT_TRUE(compositor.waitUntilUp());
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Asked once before the upload: a question to the program while the alert fades in would
    // itself send what the program had buffered, so from the upload on only the X server and
    // the screen are asked.
    const QString id = alertId();
    testsupport::answerUploadWith(service, Url);
    ASSERT_EQ(testsupport::captureAndUploadOnce(app, service), QString());
    ASSERT_TRUE(waitFor(
        [&] {
            return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                .contains(QLatin1String("IsViewable"));
        },
        20000));
    // The bottom-right corner of the work area.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect place(work.right() + 1 - 320, work.bottom() + 1 - 75, 320, 75);
    ASSERT_FALSE(place.contains(QCursor::pos())) << "the pointer must rest outside the alert";

    // Three steps of 25 ms: opaque well within a second, with no event from the user.
    QString opacity;
    const bool opaque = waitFor(
        [&] {
            opacity = run(QStringLiteral("xprop"),
                          {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_OPACITY")});
            return opacity.endsWith(QLatin1String("= 4294967295"));
        },
        1000);
    EXPECT_TRUE(opaque) << opacity.toStdString();

    // What the compositor puts on the screen: the caption strip's own grey, not a blend with
    // the desktop behind it.
    const QPoint strip = place.topLeft() + QPoint(2, 4);
    QRgb seen = 0;
    const bool shown = waitFor(
        [&] {
            seen = screenNow().pixel(strip);
            return std::abs(qRed(seen) - 212) <= 6 && std::abs(qGreen(seen) - 208) <= 6 &&
                   std::abs(qBlue(seen) - 200) <= 6;
        },
        1000);
    EXPECT_TRUE(shown) << qRed(seen) << "," << qGreen(seen) << "," << qBlue(seen);
    EXPECT_EQ(alertRect(), place);
}

TEST_F(Alert, StaysInItsCornerWhenAltDragged)
{
    // Another program's window: Alt and a drag move it on this desktop.
    QWidget other(nullptr, Qt::Window);
    other.setWindowTitle(QStringLiteral("Another program"));
    other.setGeometry(100, 100, 240, 160);
    other.show();
    ASSERT_TRUE(
        waitFor([&] { return other.isVisible() && other.frameGeometry() != other.geometry(); }));
    waitFor([] { return false; }, 300); // the window manager's placement settles

    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(deliver());
    const QRect place = alertRect();
    const auto altDrag = [](QPoint from, QPoint to) {
        testsupport::pointer::moveTo(from);
        xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            xdotool(
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
            waitFor([] { return false; }, 30);
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
    };
    // On the header, away from the address and the close button.
    altDrag(place.topLeft() + QPoint(200, 16), place.topLeft() + QPoint(-300, -300));

    // The same gesture on the other window acts: the window manager has had both.
    const QPoint otherBefore = other.frameGeometry().topLeft();
    altDrag(other.geometry().center(), other.geometry().center() + QPoint(150, 120));
    ASSERT_TRUE(waitFor([&] { return other.frameGeometry().topLeft() != otherBefore; }));
    EXPECT_EQ(alertRect(), place);
    EXPECT_TRUE(alert().value(QStringLiteral("visible")).toBool());
}

} // namespace alert_test_e2e
