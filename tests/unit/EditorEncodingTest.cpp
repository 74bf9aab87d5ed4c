// The editor has its picture encoded while the user draws: what it hands over at Upload is the
// picture as it is then, whatever tool drew last and whatever capture came before.
#include "capture/TForm2.h"
#include "capture/TImage.h"
#include "export/EncodingAhead.h"
#include "export/SplitPng.h"
#include "support/MainFormFixture.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using testsupport::waitFor;

namespace editor_encoding_test {

void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void leftDrag(QWidget* widget, const QList<QPoint>& path)
{
    mouse(widget, QEvent::MouseButtonPress, path.first(), Qt::LeftButton, Qt::LeftButton);
    for (const QPoint& p : path.mid(1))
        mouse(widget, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    mouse(widget, QEvent::MouseButtonRelease, path.last(), Qt::LeftButton, Qt::NoButton);
}

class EditorEncoding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pattern_.show();
        ASSERT_TRUE(waitFor([this] {
            QImage screen;
            return platform::copyPrimaryScreen(screen) &&
                   screen.copy(0, 0, 700, 500) == pattern_.pattern().copy(0, 0, 700, 500);
        }));
        ASSERT_TRUE(fixture_.start());
        fixture_.form().setForms(nullptr, &form2_);
    }
    void TearDown() override { form2_.close(); }

    // A capture of the patterned desktop, cropped by a drag over the overlay.
    void capture(QRect region)
    {
        form2_.ShowOverlay();
        ASSERT_TRUE(waitFor([this] { return form2_.isVisible(); }));
        leftDrag(form2_.Image1, {region.topLeft(), region.center(),
                                 region.topLeft() + QPoint(region.width(), region.height())});
        ASSERT_FALSE(fixture_.form().Selecting);
        ASSERT_TRUE(picture() ==
                    pattern_.pattern().copy(region).convertToFormat(picture().format()));
    }

    QImage& picture() { return form2_.Image1->picture(); }

    // What Upload would post as PNG: the work handed over, finished for the picture.
    std::vector<std::uint8_t> handedOverPng()
    {
        const QImage shown = picture();
        PictureEncodings files = finishEncodings(shown, form2_.encodingAhead().take(), 2);
        return files.png;
    }

    bool settles()
    {
        return waitFor([this] { return form2_.encodingAhead().upToDate(); }, 30000);
    }

    testsupport::PatternWindow pattern_;
    testsupport::MainFormFixture fixture_;
    TForm2 form2_;
};

TEST_F(EditorEncoding, EveryToolsDrawingIsInWhatUploadGets)
{
    struct Tool
    {
        const char* name;
        QToolButton* TForm2::*button;
        QList<QPoint> path;
    };
    const Tool tools[] = {
        {"pencil", &TForm2::PencilButton, {{10, 150}, {40, 160}, {80, 140}}},
        {"line", &TForm2::LineButton, {{5, 5}, {50, 80}, {290, 20}}},
        {"arrow", &TForm2::ArrowButton, {{20, 180}, {200, 30}}},
        {"rectangle", &TForm2::RectButton, {{100, 100}, {150, 190}}},
        {"filled rectangle", &TForm2::FillRectBtn, {{220, 120}, {290, 170}}},
    };
    ASSERT_NO_FATAL_FAILURE(capture(QRect(40, 30, 600, 400))); // six bands
    ASSERT_TRUE(settles());
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        const QImage before = picture().copy();
        (form2_.*tool.button)->click();
        leftDrag(form2_.Image1, tool.path);
        ASSERT_NE(picture(), before) << "the drag drew";
        // Upload at once: the bands the drawing touched are made again.
        EXPECT_TRUE(handedOverPng() == encodeSplitPng(picture(), 1));
        // The hand-over ended the work; the editor's next picture starts it again.
        form2_.encodingAhead().begin(&picture());
        ASSERT_TRUE(settles());
    }
    // The text tool commits its lines into the picture.
    form2_.TextButton->click();
    mouse(form2_.Image1, QEvent::MouseButtonPress, {30, 40}, Qt::LeftButton, Qt::LeftButton);
    QTest::keyClicks(form2_.Memo1, QStringLiteral("text"));
    const QImage before = picture().copy();
    form2_.CommitText();
    ASSERT_NE(picture(), before);
    EXPECT_TRUE(handedOverPng() == encodeSplitPng(picture(), 1));
}

TEST_F(EditorEncoding, ADiscardIsInWhatUploadGets)
{
    ASSERT_NO_FATAL_FAILURE(capture(QRect(40, 30, 300, 200)));
    const QImage cropped = picture().copy();
    form2_.FillRectBtn->click();
    leftDrag(form2_.Image1, {{10, 10}, {280, 180}});
    ASSERT_TRUE(settles());
    form2_.Button2->click();
    ASSERT_TRUE(picture() == cropped);
    ASSERT_TRUE(settles());
    EXPECT_TRUE(handedOverPng() == encodeSplitPng(cropped, 1));
}

TEST_F(EditorEncoding, ACaptureDuringTheWorkLeavesNothingOfTheEarlierPicture)
{
    ASSERT_NO_FATAL_FAILURE(capture(QRect(40, 30, 400, 300)));
    // The same size elsewhere on the pattern: every pixel differs from the first picture.
    ASSERT_NO_FATAL_FAILURE(capture(QRect(200, 150, 400, 300)));
    ASSERT_TRUE(settles());
    EXPECT_TRUE(handedOverPng() == encodeSplitPng(picture(), 1));
    // Closing the editor ends the work.
    form2_.close();
    EXPECT_FALSE(form2_.encodingAhead().upToDate());
}

} // namespace editor_encoding_test
