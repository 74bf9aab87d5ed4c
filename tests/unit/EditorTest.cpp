/*
 * Drives the capture editor with synthetic mouse and key events and checks the resulting pixels,
 * widget states and positions. The fixture starts the main form, links the editor to it, and
 * openEditor then makes a real capture, crops it by a drag and swaps the crop for plain grey. That
 * grey is kept both as the editor's backup and in original_, so a test can tell exactly what a
 * tool drew or a discard restored. Input goes straight to the picture or text box without the
 * window system, so most results can be read at once; waits are kept for window, layout and focus
 * changes.
 */
#include "capture/TForm2.h"
#include "capture/TImage.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using testsupport::waitFor;

namespace editor_test {

// For a move, `button` is NoButton and `buttons` holds what is down; for a release, `buttons` no
// longer includes the button let go. Callers must keep to this, as Qt's own events do.
void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, buttons,
                      Qt::NoModifier);
    // sendEvent delivers synchronously: the widget's handlers have run by the time this returns,
    // so callers can compare pictures right after it.
    QApplication::sendEvent(widget, &event);
}

// A drag with the left button through `path`, released at its last point.
void leftDrag(QWidget* widget, const QList<QPoint>& path, Qt::MouseButton button = Qt::LeftButton)
{
    mouse(widget, QEvent::MouseButtonPress, path.first(), button, button);
    // The path must hold at least one point. The first is used for the press alone, so a
    // single-point path gives a press and a release with no move between.
    for (const QPoint& p : path.mid(1))
        mouse(widget, QEvent::MouseMove, p, Qt::NoButton, button);
    mouse(widget, QEvent::MouseButtonRelease, path.last(), button, Qt::NoButton);
}

// Gives the bounding rectangle of the differing pixels, or an empty one when there are none. It
// walks the size of `a`, so `b` must be at least as large. Differences at (3,4) and (10,6) alone
// give x 3, y 4, width 8, height 3.
QRect changedArea(const QImage& a, const QImage& b)
{
    QRect area;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

// Looks for one exact match, so a blended edge pixel does not count. QRect's right and bottom are
// the last pixels inside, hence the `<=`; an empty area gives false. The area must lie within the
// image.
bool holdsColour(const QImage& image, const QRect& area, QRgb colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) == colour)
                return true;
        }
    }
    return false;
}

class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, while TearDown still
        // runs.
        ASSERT_TRUE(fixture_.start());
        fixture_.form().setForms(nullptr, &form2_);
    }
    void TearDown() override { form2_.close(); }

    // A real capture of the test desktop, cropped by a drag over the overlay.
    void openEditor(QRect region = QRect(40, 30, 300, 200))
    {
        form2_.ShowOverlay();
        ASSERT_TRUE(waitFor([this] { return form2_.isVisible(); }));
        // The release is one pixel beyond the region on both axes, since QRect::bottomRight() lies
        // inside it. For (40,30) with 300x200 the drag ends at (340,230), and the crop is 300x200
        // as asserted below.
        leftDrag(form2_.Image1, {region.topLeft(), region.center(),
                                 region.topLeft() + QPoint(region.width(), region.height())});
        // Once the selection has ended, later presses on Image1 reach the drawing tools instead of
        // starting another crop.
        ASSERT_FALSE(fixture_.form().Selecting);
        ASSERT_EQ(picture().size(), region.size());
        // A known picture to draw on: mid grey, so every figure shows.
        picture().fill(qRgb(128, 128, 128));
        // The backup has to change along with the picture: the tests expect a discard to give back
        // the grey of original_, not the desktop that was cropped.
        form2_.BackupBitmap = picture().copy();
        original_ = picture().copy();
    }

    QImage& picture() { return form2_.Image1->picture(); }
    // The text tool, a press at `at` and `text` typed into the box that opened there.
    void typeIntoANewTextBox(QPoint at, const QString& text)
    {
        // No box may be open yet, because a press with one open commits it instead of opening
        // another. The press alone opens the box, so no release is sent.
        form2_.TextButton->click();
        mouse(form2_.Image1, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        QTest::keyClicks(form2_.Memo1, text);
        ASSERT_FALSE(form2_.Memo1->isHidden());
    }
    // The text box's place in the scrolled area, as the user sees it over the picture.
    QPoint boxInArea() const
    {
        // mapTo needs the viewport to be an ancestor of the box. The result is in viewport
        // coordinates; subtracting Image1's position turns it into picture coordinates.
        return form2_.Memo1->mapTo(form2_.ScrollBox1->viewport(), QPoint(0, 0));
    }

    // Declared before form2_, so the main form is constructed first and destroyed last.
    testsupport::MainFormFixture fixture_;
    TForm2 form2_;
    QImage original_;
};

TEST_F(Editor, EachShapeToolDrawsItsFigureAndItsPreviewsLeaveNoTrace)
{
    openEditor();
    struct Case
    {
        const char* name;
        QToolButton* button;
    };
    // The filled rectangle must stay last: the pixel check after the loop reads what the final
    // case left. That pixel, (110,85), is the middle of the figure from (60,50) to (160,120).
    const Case cases[] = {{"line", form2_.LineButton},
                          {"arrow", form2_.ArrowButton},
                          {"rectangle", form2_.RectButton},
                          {"filled rectangle", form2_.FillRectBtn}};
    const QPoint from(60, 50);
    const QPoint to(160, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the previous case's figure, so that the changed area measured below belongs
        // to this tool alone.
        form2_.Button2->click();
        ASSERT_EQ(picture(), original_);
        c.button->click();
        // Previews swept far across the picture before the release.
        leftDrag(form2_.Image1, {from, {280, 190}, {5, 180}, {250, 10}, {100, 100}, to});
        // The allowed area spans x 42 to 178 and y 32 to 138. The preview points (280,190),
        // (5,180) and (250,10) lie outside it, so remains of those previews would stretch the
        // changed area past its edge.
        const QRect changed = changedArea(original_, picture());
        ASSERT_FALSE(changed.isEmpty());
        // Only the final figure is left: from `from` to `to`, the pen's width and the arrow
        // head around it.
        const QRect figure = QRect(from, to).adjusted(-18, -18, 18, 18);
        EXPECT_TRUE(figure.contains(changed)) << changed.x() << "," << changed.y() << " "
                                              << changed.width() << "x" << changed.height();
        EXPECT_TRUE(holdsColour(picture(), changed, qRgb(255, 0, 0)));
    }
    // The filled rectangle is filled in the current colour.
    EXPECT_EQ(picture().pixel(110, 85), qRgb(255, 0, 0));
}

TEST_F(Editor, PencilFollowsThePointerAndAClickDrawsNothing)
{
    openEditor();
    form2_.PencilButton->click();
    // A press, a move to the same point and a release: the pointer never travels, so not even a
    // dot may appear.
    leftDrag(form2_.Image1, {{30, 30}, {30, 30}});
    EXPECT_EQ(picture(), original_);
    leftDrag(form2_.Image1, {{30, 30}, {120, 40}, {200, 150}});
    // (75,35) and (160,95) are the midpoints of the two strokes, so this checks that the moves are
    // joined by lines and not just marked. The 5x5 square around each point leaves room for how
    // the line is rasterised.
    for (const QPoint p : {QPoint(30, 30), QPoint(75, 35), QPoint(120, 40), QPoint(160, 95)})
        EXPECT_TRUE(holdsColour(picture(), QRect(p - QPoint(2, 2), QSize(5, 5)), qRgb(255, 0, 0)))
            << p.x() << "," << p.y();
}

TEST_F(Editor, ArrowBackToItsStartLeavesThePictureUnchanged)
{
    openEditor();
    form2_.ArrowButton->click();
    // The earlier moves preview real arrows, but the release is back at the press point, leaving
    // an arrow of no length. The last preview must be erased and nothing drawn in its place.
    leftDrag(form2_.Image1, {{80, 80}, {150, 40}, {20, 150}, {80, 80}});
    EXPECT_EQ(picture(), original_);
    // The same press and moves ending elsewhere do draw: the events arrived.
    leftDrag(form2_.Image1, {{80, 80}, {150, 40}, {20, 150}, {120, 90}});
    EXPECT_NE(picture(), original_);
}

TEST_F(Editor, RightAndMiddlePressesNeverDraw)
{
    openEditor();
    for (QToolButton* tool : {form2_.PencilButton, form2_.LineButton, form2_.ArrowButton,
                              form2_.RectButton, form2_.FillRectBtn, form2_.TextButton}) {
        tool->click();
        leftDrag(form2_.Image1, {{20, 20}, {100, 90}, {150, 120}}, Qt::RightButton);
        leftDrag(form2_.Image1, {{20, 20}, {100, 90}, {150, 120}}, Qt::MiddleButton);
        EXPECT_EQ(picture(), original_) << tool->objectName().toStdString();
        EXPECT_TRUE(form2_.Memo1->isHidden());
    }
    // The same points with the left button do draw, which shows that the unchanged pictures above
    // come from the button and not from lost events.
    form2_.LineButton->click();
    leftDrag(form2_.Image1, {{20, 20}, {100, 90}, {150, 120}});
    EXPECT_NE(picture(), original_);
}

TEST_F(Editor, DiscardGivesBackTheCropTwice)
{
    openEditor();
    form2_.RectButton->click();
    leftDrag(form2_.Image1, {{10, 10}, {90, 90}});
    ASSERT_NE(picture(), original_);
    form2_.Button2->click();
    EXPECT_EQ(picture(), original_);
    // The second round shows that neither the first discard nor the drawing after it altered the
    // backup.
    form2_.PencilButton->click();
    leftDrag(form2_.Image1, {{10, 10}, {90, 90}, {150, 20}});
    ASSERT_NE(picture(), original_);
    form2_.Button2->click();
    EXPECT_EQ(picture(), original_);
    // The pencil was the last tool chosen, and a discard keeps the tool: DiscardDropsAnOpenTextBox
    // also goes on using the text tool without choosing it again.
    EXPECT_EQ(form2_.CurrentTool, 0);
}

TEST_F(Editor, ColourDialogAddsASwatchPerAcceptedChoiceAndFillsTheNextRectangle)
{
    openEditor();
    // The colour dialog is modal and holds up the click until it closes. The answer is therefore
    // queued before the click and runs inside the dialog's own event loop.
    const auto chooseInDialog = [this](const QColor& colour, bool accept) {
        QTimer::singleShot(0, [colour, accept] {
            auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->setCurrentColor(colour);
            accept ? dialog->accept() : dialog->reject();
        });
        form2_.ToolButton2->click();
    };
    // The list already has entries, so the expectations count from its present size.
    const qsizetype images = form2_.ImageList1.size();
    form2_.FillRectBtn->click();
    chooseInDialog(QColor(0, 0, 255), false);
    EXPECT_EQ(form2_.ImageList1.size(), images);
    EXPECT_EQ(form2_.currentColour(), QColor(255, 0, 0));

    chooseInDialog(QColor(0, 0, 255), true);
    chooseInDialog(QColor(0, 0, 255), true);
    // The same colour accepted twice gives two swatches; duplicates are not merged. With 3 images
    // before, the new ones sit at 3 and 4, and the current index is 4, which is images + 1.
    EXPECT_EQ(form2_.ImageList1.size(), images + 2);
    EXPECT_EQ(form2_.colourImageIndex(), images + 1);
    // The swatch has a black edge around the colour, so one pixel is read at the corner and one
    // well inside.
    const QImage swatch = form2_.ImageList1.last().pixmap(16, 16).toImage();
    EXPECT_EQ(swatch.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(swatch.pixel(7, 7), qRgb(0, 0, 255));

    // No tool is clicked here: the filled rectangle chosen before the dialogs must still be
    // current and take the new colour.
    leftDrag(form2_.Image1, {{20, 20}, {80, 70}});
    EXPECT_EQ(picture().pixel(50, 45), qRgb(0, 0, 255));

    // The filled-rectangle tool stays current into the next capture and fills there too.
    form2_.close();
    openEditor();
    leftDrag(form2_.Image1, {{20, 20}, {80, 70}});
    EXPECT_EQ(picture().pixel(50, 45), qRgb(0, 0, 255));
}

TEST_F(Editor, CursorOverThePictureFollowsTheTool)
{
    // Chosen before any capture, so the cursor check after openEditor shows that the tool survives
    // the overlay and its crop.
    form2_.TextButton->click();
    openEditor();
    EXPECT_EQ(form2_.Image1->cursor().shape(), Qt::IBeamCursor);
    form2_.PencilButton->click();
    EXPECT_EQ(form2_.Image1->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(form2_.Image1->cursor().hotSpot(), QPoint(12, 24));
    form2_.ArrowButton->click();
    EXPECT_EQ(form2_.Image1->cursor().shape(), Qt::CrossCursor);
}

// The reference: the lines drawn with their baselines placed by hand.
QImage withText(QImage picture, const QFont& font, const QStringList& lines, QPoint topLeft)
{
    // The picture is passed by value, so painting here leaves the caller's original_ untouched.
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(QColor(255, 0, 0));
    // drawText takes a baseline, while `topLeft` is the top of the first line, so the ascent is
    // added. With a top of 90 the baselines are 90 + ascent and 114 + ascent.
    const int ascent = QFontMetrics(font).ascent();
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(topLeft + QPoint(0, i * 24 + ascent), lines.at(i));
    return picture;
}

TEST_F(Editor, TextBoxOpensAtThePressAndCommitsItsLinesTwentyFourApart)
{
    openEditor();
    form2_.TextButton->click();
    mouse(form2_.Image1, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    mouse(form2_.Image1, QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton, Qt::NoButton);
    ASSERT_FALSE(form2_.Memo1->isHidden());
    // The box opens 5 pixels left of and 10 above the press: (100,100) gives (95,90).
    EXPECT_EQ(boxInArea(), QPoint(95, 90));
    EXPECT_TRUE(form2_.Memo1->toPlainText().isEmpty());
    EXPECT_EQ(form2_.Memo1->palette().color(QPalette::Text), QColor(Qt::black));
    QTest::keyClicks(form2_.Memo1, QStringLiteral("Hi"));
    QTest::keyClick(form2_.Memo1, Qt::Key_Return);
    QTest::keyClicks(form2_.Memo1, QStringLiteral("there"));
    // Nothing in the picture while the box is open.
    EXPECT_EQ(picture(), original_);

    mouse(form2_.Image1, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
    mouse(form2_.Image1, QEvent::MouseButtonRelease, {200, 150}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(form2_.Memo1->isHidden()); // the second press only commits
    // The text starts 4 pixels inside the box's left edge and level with its top: the box at
    // (95,90) gives text at (99,90). It is drawn in the current red, although the box showed it in
    // black.
    EXPECT_TRUE(picture() == withText(original_, form2_.Memo1->font(),
                                      {QStringLiteral("Hi"), QStringLiteral("there")}, {99, 90}));

    // A third press opens a new, empty box.
    mouse(form2_.Image1, QEvent::MouseButtonPress, {30, 40}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(form2_.Memo1->isHidden());
    EXPECT_TRUE(form2_.Memo1->toPlainText().isEmpty());
    // Escape in the box closes the whole editor without drawing the text.
    QTest::keyClicks(form2_.Memo1, QStringLiteral("lost"));
    QTest::keyClick(form2_.Memo1, Qt::Key_Escape);
    EXPECT_FALSE(form2_.isVisible());
    EXPECT_FALSE(form2_.BackupValid);
}

TEST_F(Editor, DiscardDropsAnOpenTextBox)
{
    openEditor();
    ASSERT_NO_FATAL_FAILURE(typeIntoANewTextBox({60, 60}, QStringLiteral("dropped")));
    form2_.Button2->click();
    EXPECT_TRUE(form2_.Memo1->isHidden());
    EXPECT_EQ(picture(), original_);
    // The text tool still works: the next press opens an empty box, and a second one draws it.
    mouse(form2_.Image1, QEvent::MouseButtonPress, {60, 60}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_FALSE(form2_.Memo1->isHidden());
    EXPECT_TRUE(form2_.Memo1->toPlainText().isEmpty());
    QTest::keyClicks(form2_.Memo1, QStringLiteral("kept"));
    mouse(form2_.Image1, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton);
    // The place follows from the press that opened the box, not the one that committed it: (60,60)
    // less (5,10), plus 4 across, is (59,50).
    EXPECT_TRUE(picture() ==
                withText(original_, form2_.Memo1->font(), {QStringLiteral("kept")}, {59, 50}));
}

TEST_F(Editor, ACaptureOverTheEditorStartsAfreshWithoutItsOpenTextBox)
{
    openEditor();
    ASSERT_NO_FATAL_FAILURE(typeIntoANewTextBox({60, 60}, QStringLiteral("unsaved")));
    // Called with the editor still open and no close first, so the overlay itself has to drop the
    // box and replace the crop with the whole screen.
    form2_.ShowOverlay();
    EXPECT_TRUE(form2_.Memo1->isHidden());
    EXPECT_TRUE(fixture_.form().Selecting);
    EXPECT_EQ(form2_.Image1->picture().size(), QGuiApplication::primaryScreen()->geometry().size());
    // The overlay takes a new selection.
    leftDrag(form2_.Image1, {{10, 10}, {60, 50}});
    EXPECT_FALSE(fixture_.form().Selecting);
    // The release point is not part of the crop: 60 - 10 gives 50 and 50 - 10 gives 40.
    EXPECT_EQ(picture().size(), QSize(50, 40));
}

TEST_F(Editor, TextLandsWhereTheBoxStoodWithThePictureScrolled)
{
    openEditor(QRect(10, 10, 900, 600));
    form2_.resize(500, 300);
    // The scroll range follows the resize only once the layout has been processed. Without enough
    // range, setValue would clamp the 120 set below and the positions would not match.
    ASSERT_TRUE(
        waitFor([this] { return form2_.ScrollBox1->verticalScrollBar()->maximum() > 200; }));
    form2_.ScrollBox1->horizontalScrollBar()->setValue(150);
    form2_.ScrollBox1->verticalScrollBar()->setValue(120);
    ASSERT_EQ(form2_.Image1->pos(), QPoint(-150, -120));
    form2_.TextButton->click();
    mouse(form2_.Image1, QEvent::MouseButtonPress, {300, 250}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(boxInArea(), QPoint(300 - 150 - 5, 250 - 120 - 10));
    QTest::keyClicks(form2_.Memo1, QStringLiteral("Scrolled"));
    // Scrolled further while the box is open: it keeps its spot over the picture.
    form2_.ScrollBox1->horizontalScrollBar()->setValue(100);
    form2_.ScrollBox1->verticalScrollBar()->setValue(60);
    ASSERT_EQ(form2_.Image1->pos(), QPoint(-100, -60));
    // In picture coordinates the box stays at (300,250) less (5,10), whatever the scroll. In the
    // viewport it has moved from (145,120) to (195,180).
    EXPECT_EQ(boxInArea() - form2_.Image1->pos(), QPoint(295, 240));
    form2_.LineButton->click(); // another tool commits the box
    EXPECT_TRUE(form2_.Memo1->isHidden());
    EXPECT_TRUE(picture() == withText(original_, form2_.Memo1->font(), {QStringLiteral("Scrolled")},
                                      {299, 240}));
}

TEST_F(Editor, CommentHintFollowsPointerFocusAndShow)
{
    openEditor();
    const QString hint = QStringLiteral("Tag(s), comment");
    EXPECT_EQ(form2_.Comment->text(), hint);
    EXPECT_EQ(form2_.Comment->palette().color(QPalette::Text), QColor(128, 128, 128));
    EXPECT_EQ(form2_.Comment->maxLength(), 255);

    // Tab into the field: the hint stays, selected, so typing replaces it.
    form2_.activateWindow();
    // A widget gets keyboard focus only in the active window, so the Tab check has to wait for
    // activation.
    ASSERT_TRUE(waitFor([this] { return form2_.isActiveWindow(); }));
    form2_.Button2->setFocus();
    QTest::keyClick(form2_.Button2, Qt::Key_Tab);
    ASSERT_TRUE(form2_.Comment->hasFocus());
    EXPECT_EQ(form2_.Comment->selectedText(), hint);

    // The pointer passing over the field empties it, in black.
    mouse(form2_.Comment, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(form2_.Comment->text().isEmpty());
    EXPECT_EQ(form2_.Comment->palette().color(QPalette::Text), QColor(Qt::black));
    // Losing the focus while empty brings the hint back: a press on the picture takes it.
    mouse(form2_.Image1, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    mouse(form2_.Image1, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
    // The hint may come back only after the focus change has been handled, so it is waited for
    // instead of read at once.
    ASSERT_TRUE(waitFor([this, &hint] { return form2_.Comment->text() == hint; }, 2000));
    EXPECT_EQ(form2_.Comment->palette().color(QPalette::Text), QColor(128, 128, 128));

    // Typed text survives the close (the upload reads it) and the next capture shows the hint.
    mouse(form2_.Comment, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
    form2_.Comment->setFocus();
    QTest::keyClicks(form2_.Comment, QStringLiteral("cats"));
    form2_.close();
    EXPECT_EQ(form2_.Comment->text(), QStringLiteral("cats"));
    // Closing turns the field grey but keeps its text, so after a close the colour does not tell a
    // typed comment from the hint.
    EXPECT_EQ(form2_.Comment->palette().color(QPalette::Text), QColor(128, 128, 128));
    openEditor();
    EXPECT_EQ(form2_.Comment->text(), hint);
}

TEST_F(Editor, ToolbarItemsInOrderWithTheirSizes)
{
    openEditor();
    EXPECT_EQ(form2_.ToolBar1->height(), 28);
    QList<QWidget*> shown;
    // The casts give the braced list a single element type, which the range loop needs since the
    // widgets are of different classes.
    for (QWidget* w :
         {static_cast<QWidget*>(form2_.ToolButton2), static_cast<QWidget*>(form2_.PencilButton),
          static_cast<QWidget*>(form2_.LineButton), static_cast<QWidget*>(form2_.ArrowButton),
          static_cast<QWidget*>(form2_.RectButton), static_cast<QWidget*>(form2_.FillRectBtn),
          static_cast<QWidget*>(form2_.TextButton), static_cast<QWidget*>(form2_.Button2),
          static_cast<QWidget*>(form2_.Comment), static_cast<QWidget*>(form2_.Button1)})
        shown << w;
    // Each item is compared with its left neighbour, so the whole row must run strictly from left
    // to right in the listed order.
    for (int i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1]->x(), shown[i]->x()) << shown[i]->objectName().toStdString();
    EXPECT_EQ(form2_.Button2->size(), QSize(114, 22));
    EXPECT_EQ(form2_.Comment->size(), QSize(182, 22));
    EXPECT_EQ(form2_.Button1->size(), QSize(100, 22));
    EXPECT_EQ(form2_.PencilButton->width(), 23);
    EXPECT_EQ(form2_.Button1->text(), QStringLiteral("Upload"));
    EXPECT_EQ(form2_.Button2->text(), QStringLiteral("Discard all changes"));
    // Tab order: Upload, Discard, the comment field.
    EXPECT_EQ(form2_.Button1->nextInFocusChain(), form2_.Button2);
    // CommentHintFollowsPointerFocusAndShow relies on this link when it presses Tab on Discard to
    // reach the comment field.
    EXPECT_EQ(form2_.Button2->nextInFocusChain(), form2_.Comment);
    EXPECT_TRUE(form2_.PencilButton->isCheckable());
}

} // namespace editor_test
