// Captures on headless sway with two outputs of different sizes side by side
// (tools/wayland-desktop.sh --size 1280x800,1024x768): the output the pointer is on is frozen,
// through the compositor's screencopy of that output, and the overlay covers it.
#include "ScreenshotCalls.h"
#include "SwayDesktop.h"
#include "support/AppProcess.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using swaydesktop::grim;
using swaydesktop::sameAwayFrom;
using swaydesktop::SeatPointer;
using testsupport::AppProcess;
using testsupport::run;
using testsupport::waitFor;

namespace sway_outputs_test {

QRect rectOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

struct Output
{
    QString name;
    QRect rect;
    QImage pattern;
};

class SwayTwoOutputs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("WAYLAND_DISPLAY").isEmpty())
            << "run through tools/wayland-desktop.sh";
        ASSERT_TRUE(pointer_.ready());
        ASSERT_EQ(grim().size(), QSize(2304, 800)) << "two outputs, 1280x800 and 1024x768";
        QStringList args;
        for (Output& output : outputs_) {
            // Pictures that tell the outputs apart and every pixel from its neighbours.
            output.pattern = output.rect.width() == 1280
                                 ? testsupport::blocksImage(output.rect.size())
                                 : testsupport::patternImage(output.rect.size());
            const QString file = scratch_.filePath(output.name + QStringLiteral(".png"));
            ASSERT_TRUE(output.pattern.save(file));
            args << QStringLiteral("-o") << output.name << QStringLiteral("-i") << file
                 << QStringLiteral("-m") << QStringLiteral("center");
        }
        background_.start(QStringLiteral("swaybg"), args);
        pointer_.moveTo(QPoint(2303, 767));
        for (const Output& output : outputs_)
            ASSERT_TRUE(waitFor([&] { return shows(output); })) << output.name.toStdString();
    }

    void startApp()
    {
        app_.start({QStringLiteral("-tray")});
        ASSERT_TRUE(app_.waitUntilReady());
    }

    void TearDown() override
    {
        background_.terminate();
        background_.waitForFinished(3000);
    }

    bool shows(const Output& output) const
    {
        return sameAwayFrom(grim(output.rect), output.pattern,
                            pointer_.at() - output.rect.topLeft());
    }

    // The X clients under XWayland learn where the pointer is while it is over an X window:
    // it rests on one on that output, which then goes.
    void pointerRestsOn(QPoint p)
    {
        QProcess perch;
        perch.start(QStringLiteral(VANTELO_POINTER_PERCH),
                    {QString::number(p.x() - 40), QString::number(p.y() - 40), QStringLiteral("80"),
                     QStringLiteral("80")});
        ASSERT_TRUE(testsupport::waitForLine(perch, "ready"));
        waitFor([] { return false; }, 300);
        pointer_.moveTo(p + QPoint(1, 1));
        pointer_.moveTo(p);
        waitFor([] { return false; }, 300);
        perch.closeWriteChannel();
        ASSERT_TRUE(perch.waitForFinished(5000));
        // Gone from the screen too, before anything copies it.
        for (const Output& output : outputs_)
            ASSERT_TRUE(waitFor([&] { return shows(output); })) << output.name.toStdString();
    }

    QJsonObject capture() const { return app_.ask("capture"); }

    QImage editorPicture() const
    {
        const QJsonObject s = app_.ask("picture");
        return QImage::fromData(
                   QByteArray::fromBase64(s.value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    void captureEachOutput()
    {
        for (const Output& output : outputs_) {
            SCOPED_TRACE(output.name.toStdString());
            ASSERT_NO_FATAL_FAILURE(pointerRestsOn(output.rect.center()));
            run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
            QJsonObject s;
            ASSERT_TRUE(waitFor([&] {
                s = capture();
                return s.value(QStringLiteral("form2Visible")).toBool() &&
                       s.value(QStringLiteral("selecting")).toBool() &&
                       rectOf(s.value(QStringLiteral("form2Frame"))) == output.rect;
            })) << QJsonDocument(s).toJson().toStdString();
            const QJsonArray size = s.value(QStringLiteral("pictureSize")).toArray();
            EXPECT_EQ(QSize(size.at(0).toInt(), size.at(1).toInt()), output.rect.size());
            // The overlay shows the frozen output pixel for pixel (but where the pointer rests).
            EXPECT_TRUE(waitFor([&] { return shows(output); }));

            const QRect region(100, 120, 240, 180);
            const QRect onDesktop = region.translated(output.rect.topLeft());
            pointer_.moveTo(onDesktop.topLeft());
            pointer_.press();
            pointer_.moveTo(onDesktop.center());
            pointer_.moveTo(onDesktop.bottomRight() + QPoint(1, 1));
            pointer_.release();
            ASSERT_TRUE(waitFor([&] {
                s = capture();
                return s.value(QStringLiteral("form2Visible")).toBool() &&
                       !s.value(QStringLiteral("selecting")).toBool();
            })) << QJsonDocument(s).toJson().toStdString();
            EXPECT_TRUE(editorPicture() == output.pattern.copy(region));
            run(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("300"),
                                          QStringLiteral("-k"), QStringLiteral("Escape")});
            ASSERT_TRUE(waitFor(
                [&] { return !capture().value(QStringLiteral("form2Visible")).toBool(true); }));
            pointer_.moveTo(QPoint(2303, 767));
            for (const Output& o : outputs_)
                ASSERT_TRUE(waitFor([&] { return shows(o); })) << o.name.toStdString();
        }
    }

    Output outputs_[2] = {{QStringLiteral("HEADLESS-1"), QRect(0, 0, 1280, 800), {}},
                          {QStringLiteral("HEADLESS-2"), QRect(1280, 0, 1024, 768), {}}};
    SeatPointer pointer_{QSize(2304, 800)};
    QTemporaryDir scratch_;
    QTemporaryDir home_;
    QProcess background_;
    AppProcess app_{home_.path()};
};

// With the pointer on either output, the capture freezes that output at its own size: the
// overlay covers it, and a drag on it gives its pixels exactly.
TEST_F(SwayTwoOutputs, TheOutputUnderThePointerIsFrozenAndTheOverlayCoversIt)
{
    testsupport::ScreenshotCalls calls;
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(captureEachOutput());
    // Each output straight from the compositor: the portal was never asked.
    EXPECT_EQ(calls.count(), 0);
}

// The program as a sandbox starts it, without the compositor's socket: the portal's picture of
// the whole desktop, cut to the output under the pointer.
TEST_F(SwayTwoOutputs, ThePortalsDesktopIsCutToTheOutputUnderThePointer)
{
    {
        const testsupport::EnvironmentFor noSocket("WAYLAND_DISPLAY", QByteArray());
        ASSERT_NO_FATAL_FAILURE(startApp());
    }
    testsupport::ScreenshotCalls calls;
    ASSERT_NO_FATAL_FAILURE(captureEachOutput());
    EXPECT_TRUE(waitFor([&] { return calls.count() == 2; })) << calls.count();
}

} // namespace sway_outputs_test
