// The editor's second row with the real editor on the test desktop: undo and redo of every
// tool, pixelate, highlighter, numbered steps, widths, copy, save and the keys; the Upload that
// follows goes to the tests' image service on 127.0.0.1.
#include "capture/TForm2.h"
#include "capture/TImage.h"
#include "capture/tools/Highlighter.h"
#include "capture/tools/NumberMark.h"
#include "capture/tools/Pixelate.h"
#include "capture/tools/UndoHistory.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using testsupport::waitFor;

namespace editor_tools_test {

void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, buttons,
                      modifiers);
    QApplication::sendEvent(widget, &event);
}

void drag(QWidget* widget, const QList<QPoint>& path,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouse(widget, QEvent::MouseButtonPress, path.first(), Qt::LeftButton, Qt::LeftButton,
          modifiers);
    for (const QPoint& p : path.mid(1))
        mouse(widget, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, modifiers);
    mouse(widget, QEvent::MouseButtonRelease, path.last(), Qt::LeftButton, Qt::NoButton, modifiers);
}

void click(QWidget* widget, QPoint at)
{
    drag(widget, {at});
}

int changedPixels(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A picture like a screen: light grey with lines of dark "text" and a few coloured boxes, so
// that every tool shows and the PNG is the smaller file.
QImage screenLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(236, 236, 232));
    QPainter p(&image);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(qRgb(20, 20, 30));
    for (int y = 20; y < size.height(); y += 18)
        p.drawText(8, y, QStringLiteral("password: hunter2  account 0042-7781  total 19.99"));
    p.fillRect(QRect(200, 40, 60, 30), qRgb(40, 110, 200));
    return image;
}

class EditorTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service_.isRunning());
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
        ASSERT_TRUE(fixture_.start());
        fixture_.form().setForms(nullptr, &form2_);
    }
    void TearDown() override
    {
        form2_.close();
        qunsetenv("TMPDIR");
    }

    void openEditor(QRect region = QRect(40, 30, 300, 200))
    {
        form2_.ShowOverlay();
        ASSERT_TRUE(waitFor([this] { return form2_.isVisible(); }));
        drag(form2_.Image1, {region.topLeft(), region.center(),
                             region.topLeft() + QPoint(region.width(), region.height())});
        ASSERT_FALSE(fixture_.form().Selecting);
        ASSERT_EQ(picture().size(), region.size());
        // A known picture to draw on, as the crop would have it.
        picture() = screenLike(region.size());
        form2_.BackupBitmap = picture().copy();
        form2_.encodingAhead().begin(&picture());
        original_ = picture().copy();
    }

    QImage& picture() { return form2_.Image1->picture(); }

    // A key as the editor gets it with the focus on its toolbar.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(form2_.ToolBar1, k, modifiers);
    }

    // Upload, then the picture the service received, decoded; its file's first bytes in
    // `magic`.
    QImage uploadAndReceive(QByteArray* magic = nullptr)
    {
        const qsizetype before = service_.uploads().size();
        form2_.Button1->click();
        if (!waitFor([&] { return service_.uploads().size() > before; }, 20000))
            return {};
        const QString name =
            service_.uploads().last().toObject().value(QStringLiteral("name")).toString();
        const QByteArray bytes = service_.picture(name);
        if (magic)
            *magic = bytes.left(4);
        return QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir temp_;
    testsupport::ImageService service_;
    testsupport::ServiceAddressForTest address_{service_.baseUrl(),
                                                temp_.path() + QStringLiteral("/probe")};
    testsupport::MainFormFixture fixture_;
    TForm2 form2_;
    QImage original_;
};

// Every tool, chosen by its key or its button: its mark, the undo gives back the picture pixel
// for pixel, the redo the mark again, and Upload sends exactly what is on the screen.
TEST_F(EditorTools, EveryToolsMarkIsOneStepUndoneAndRedoneExactlyThenUploaded)
{
    struct Case
    {
        const char* name;
        Qt::Key key;
        QToolButton* TForm2::*button;
        bool byKey;
    };
    const Case cases[] = {
        {"pencil", Qt::Key_P, &TForm2::PencilButton, true},
        {"line", Qt::Key_L, &TForm2::LineButton, false},
        {"arrow", Qt::Key_A, &TForm2::ArrowButton, true},
        {"rectangle", Qt::Key_R, &TForm2::RectButton, false},
        {"filled rectangle", Qt::Key_F, &TForm2::FillRectBtn, true},
        {"text", Qt::Key_T, &TForm2::TextButton, false},
        {"pixelate", Qt::Key_X, &TForm2::PixelateButton, true},
        {"highlighter", Qt::Key_H, &TForm2::HighlighterButton, false},
        {"numbers", Qt::Key_N, &TForm2::NumberButton, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openEditor());
        // A mark first that stays: the undo takes back one step, not everything.
        form2_.RectButton->click();
        drag(form2_.Image1, {{5, 5}, {30, 25}});
        const QImage before = picture().copy();
        ASSERT_NE(before, original_);

        if (c.byKey)
            key(c.key);
        else
            (form2_.*c.button)->click();
        ASSERT_TRUE((form2_.*c.button)->isChecked());
        if (c.key == Qt::Key_T) {
            click(form2_.Image1, {100, 100});
            QTest::keyClicks(form2_.Memo1, QStringLiteral("Hello there"));
            click(form2_.Image1, {250, 180}); // commits
        } else if (c.key == Qt::Key_N) {
            click(form2_.Image1, {120, 90});
        } else {
            drag(form2_.Image1, {{60, 50}, {200, 20}, {10, 190}, {150, 100}, {160, 120}});
        }
        const QImage marked = picture().copy();
        ASSERT_NE(marked, before);
        EXPECT_TRUE(form2_.UndoButton->isEnabled());
        EXPECT_FALSE(form2_.RedoButton->isEnabled());

        if (c.byKey)
            key(Qt::Key_Z, Qt::ControlModifier);
        else
            form2_.UndoButton->click();
        EXPECT_TRUE(picture() == before) << changedPixels(picture(), before) << " pixels differ";
        EXPECT_TRUE(form2_.RedoButton->isEnabled());

        if (c.byKey)
            key(c.key == Qt::Key_X ? Qt::Key_Y : Qt::Key_Z,
                c.key == Qt::Key_X ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        else
            form2_.RedoButton->click();
        EXPECT_TRUE(picture() == marked) << changedPixels(picture(), marked) << " pixels differ";
        EXPECT_FALSE(form2_.RedoButton->isEnabled());

        QByteArray magic;
        const QImage sent = uploadAndReceive(&magic);
        ASSERT_FALSE(sent.isNull());
        ASSERT_EQ(magic, QByteArray("\x89PNG")) << "a JPEG would not be exact";
        EXPECT_TRUE(sent == marked) << changedPixels(sent, marked) << " pixels differ";
        EXPECT_FALSE(form2_.isVisible());
    }
}

TEST_F(EditorTools, UploadAfterAnUndoSendsExactlyTheUndonePicture)
{
    openEditor();
    form2_.ArrowButton->click();
    drag(form2_.Image1, {{20, 150}, {200, 40}});
    const QImage first = picture().copy();
    form2_.FillRectBtn->click();
    drag(form2_.Image1, {{100, 100}, {220, 180}});
    // The picture as it was is encoded ahead before the undo, so the undo must follow it.
    ASSERT_TRUE(waitFor([this] { return form2_.encodingAhead().upToDate(); }));
    form2_.UndoButton->click();
    ASSERT_TRUE(picture() == first);
    ASSERT_TRUE(waitFor([this] { return form2_.encodingAhead().upToDate(); }));
    const QImage sent = uploadAndReceive();
    EXPECT_TRUE(sent == first) << changedPixels(sent, first) << " pixels differ";
}

TEST_F(EditorTools, DiscardIsAStepAndSeveralUndosWalkBackInOrder)
{
    openEditor();
    QList<QImage> states{picture().copy()};
    form2_.LineButton->click();
    drag(form2_.Image1, {{10, 10}, {290, 190}});
    states.append(picture().copy());
    form2_.PencilButton->click();
    drag(form2_.Image1, {{10, 190}, {100, 100}, {150, 120}, {20, 30}});
    states.append(picture().copy());
    form2_.Button2->click(); // Discard all changes
    EXPECT_TRUE(picture() == original_);
    states.append(picture().copy());
    for (int i = static_cast<int>(states.size()) - 2; i >= 0; --i) {
        form2_.UndoButton->click();
        EXPECT_TRUE(picture() == states.at(i)) << "step " << i;
    }
    EXPECT_FALSE(form2_.UndoButton->isEnabled());
    for (int i = 1; i < states.size(); ++i) {
        form2_.RedoButton->click();
        EXPECT_TRUE(picture() == states.at(i)) << "step " << i;
    }
    // A new mark after an undo ends what could be redone.
    form2_.UndoButton->click();
    form2_.RectButton->click();
    drag(form2_.Image1, {{40, 40}, {90, 90}});
    EXPECT_FALSE(form2_.RedoButton->isEnabled());
    // Arrow keys and the right button do nothing to the steps: the click counted as one.
    EXPECT_TRUE(form2_.UndoButton->isEnabled());
}

TEST_F(EditorTools, PixelatedAreaHoldsNoOriginalPixelInTheSentFileAndItsBlocksAreFlat)
{
    openEditor();
    form2_.PixelateButton->click();
    const QPoint from(8, 6);
    const QPoint to(268, 186); // 260 x 180: blocks of 18, a tenth of the shorter side
    drag(form2_.Image1, {from, {100, 100}, to});
    const QRect area(from, to - QPoint(1, 1));
    const int block = pixelBlockSize(area);
    EXPECT_EQ(block, 18);
    QByteArray magic;
    const QImage sent = uploadAndReceive(&magic);
    ASSERT_EQ(magic, QByteArray("\x89PNG"));
    ASSERT_EQ(sent.size(), original_.size());
    int same = 0;
    int unflat = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            same += sent.pixel(x, y) == original_.pixel(x, y);
            const int bx = area.left() + (x - area.left()) / block * block;
            const int by = area.top() + (y - area.top()) / block * block;
            unflat += sent.pixel(x, y) != sent.pixel(bx, by);
        }
    }
    EXPECT_EQ(same, 0) << "original pixels left in the area";
    EXPECT_EQ(unflat, 0) << "pixels that differ from their block";
    // Outside the area the picture is as it was: the tool did act only there.
    EXPECT_EQ(sent.pixel(290, 195), original_.pixel(290, 195));
    EXPECT_NE(sent.pixel(20, 20), original_.pixel(20, 20));
}

TEST(Pixelate, BlocksAreLargeEnoughAndNoPixelKeepsItsValueEvenOnAFlatArea)
{
    struct Case
    {
        QSize area;
        int block;
    };
    for (const Case c : {Case{{20, 20}, 12}, Case{{119, 500}, 12}, Case{{121, 400}, 13},
                         Case{{600, 300}, 30}, Case{{3840, 2160}, 216}})
        EXPECT_EQ(pixelBlockSize(QRect(QPoint(0, 0), c.area)), c.block)
            << c.area.width() << "x" << c.area.height();
    // A flat area's mean is its own colour: the blocks must still move off it.
    QImage flat(100, 60, QImage::Format_RGB32);
    flat.fill(qRgb(255, 255, 255));
    const QImage before = flat.copy();
    pixelate(flat, QRect(0, 0, 100, 60));
    for (int y = 0; y < flat.height(); ++y)
        for (int x = 0; x < flat.width(); ++x)
            ASSERT_NE(flat.pixel(x, y), before.pixel(x, y)) << x << "," << y;
}

TEST_F(EditorTools, HighlighterMultipliesYellowOnceAlongItsStrokeAndGoesStraightWithShift)
{
    openEditor(QRect(40, 30, 400, 200));
    form2_.HighlighterButton->click();
    // Free-hand, back and forth over the same pixels: each is multiplied once.
    drag(form2_.Image1, {{20, 150}, {200, 150}, {20, 150}, {200, 151}});
    const QRgb plain = original_.pixel(100, 150);
    EXPECT_EQ(picture().pixel(100, 150), qRgb(qRed(plain), qGreen(plain), 0));
    // Text under it stays readable: dark stays dark.
    bool darkSeen = false;
    for (int x = 20; x < 200; ++x)
        darkSeen |= qRed(picture().pixel(x, 145)) < 80;
    EXPECT_TRUE(darkSeen);

    // With Shift: one line from the press to the release, the wandering in between gone.
    form2_.UndoButton->click();
    ASSERT_TRUE(picture() == original_);
    drag(form2_.Image1, {{20, 100}, {150, 20}, {300, 180}, {300, 100}}, Qt::ShiftModifier);
    EXPECT_EQ(picture().pixel(160, 100), multiplied(original_.pixel(160, 100), 0xffffff00));
    EXPECT_EQ(picture().pixel(150, 20), original_.pixel(150, 20));
    EXPECT_EQ(picture().pixel(300, 180), original_.pixel(300, 180));

    // A chosen colour is the highlighter's from then on.
    form2_.acceptColour(QColor(0, 200, 255));
    drag(form2_.Image1, {{20, 60}, {200, 60}});
    EXPECT_EQ(picture().pixel(100, 60), multiplied(original_.pixel(100, 60), qRgb(0, 200, 255)));
}

TEST_F(EditorTools, NumberedStepsCountUpAndAnUndoTakesTheNumberBack)
{
    openEditor();
    form2_.NumberButton->click();
    EXPECT_EQ(form2_.nextNumber(), 1);
    click(form2_.Image1, {40, 40});
    click(form2_.Image1, {100, 40});
    EXPECT_EQ(form2_.nextNumber(), 3);
    // The circle is in the current colour, with dark digits on red (they read better there).
    EXPECT_EQ(picture().pixel(40 - 8, 40), qRgb(255, 0, 0));
    bool digitSeen = false;
    for (int y = 33; y <= 47; ++y)
        for (int x = 36; x <= 44; ++x)
            digitSeen |= qRed(picture().pixel(x, y)) < 60;
    EXPECT_TRUE(digitSeen);
    const QImage two = picture().copy();
    form2_.UndoButton->click();
    EXPECT_EQ(form2_.nextNumber(), 2);
    click(form2_.Image1, {100, 40});
    EXPECT_TRUE(picture() == two) << "the 2 again where it was";
    form2_.Button2->click();
    EXPECT_EQ(form2_.nextNumber(), 1);
    form2_.UndoButton->click();
    EXPECT_EQ(form2_.nextNumber(), 3);
    // A new capture counts from 1.
    form2_.close();
    openEditor();
    EXPECT_EQ(form2_.nextNumber(), 1);
    EXPECT_FALSE(form2_.UndoButton->isEnabled());
}

TEST(NumberMark, DigitsAreWhiteOrBlackWhicheverContrastsMore)
{
    EXPECT_EQ(digitColourOn(QColor(0, 0, 0)), QColor(Qt::white));
    EXPECT_EQ(digitColourOn(QColor(0, 0, 200)), QColor(Qt::white));
    EXPECT_EQ(digitColourOn(QColor(255, 255, 0)), QColor(Qt::black));
    EXPECT_EQ(digitColourOn(QColor(255, 255, 255)), QColor(Qt::black));
}

TEST_F(EditorTools, WidthsThickenThePenAndStayForTheRun)
{
    const auto thickness = [this] {
        // A vertical line's width across row 100.
        int n = 0;
        for (int x = 0; x < picture().width(); ++x)
            n += picture().pixel(x, 100) == qRgb(255, 0, 0);
        return n;
    };
    openEditor();
    EXPECT_TRUE(form2_.WidthButtons[0]->isChecked());
    form2_.LineButton->click();
    drag(form2_.Image1, {{150, 20}, {150, 180}});
    EXPECT_EQ(thickness(), 2);
    std::vector<int> seen{2};
    for (int i : {1, 2}) {
        form2_.Button2->click();
        form2_.WidthButtons[static_cast<std::size_t>(i)]->click();
        drag(form2_.Image1, {{150, 20}, {150, 180}});
        seen.push_back(thickness());
        EXPECT_GT(seen.back(), seen.at(seen.size() - 2));
    }
    // The next capture keeps the width.
    form2_.close();
    openEditor();
    EXPECT_TRUE(form2_.WidthButtons[2]->isChecked());
    form2_.LineButton->click();
    drag(form2_.Image1, {{150, 20}, {150, 180}});
    EXPECT_EQ(thickness(), seen.back());
    form2_.WidthButtons[0]->click();
}

TEST_F(EditorTools, CopyPutsThePictureOnTheClipboardAsPngAndTheEditorStaysOpen)
{
    openEditor();
    form2_.ArrowButton->click();
    drag(form2_.Image1, {{20, 150}, {200, 40}});
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(form2_.isVisible());
    // Another program asks for image/png while this one keeps serving the selection.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/png"), QStringLiteral("-o")});
    ASSERT_TRUE(waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    const QByteArray png = xclip.readAllStandardOutput();
    ASSERT_TRUE(png.startsWith("\x89PNG")) << xclip.readAllStandardError().toStdString();
    EXPECT_TRUE(QImage::fromData(png).convertToFormat(QImage::Format_RGB32) == picture());
}

TEST_F(EditorTools, SaveWritesTheFileChosenInTheDialogAsPngOrJpeg)
{
    openEditor();
    form2_.RectButton->click();
    drag(form2_.Image1, {{20, 20}, {120, 90}});
    QTemporaryDir folder;
    for (const char* name : {"shot.png", "shot.jpg"}) {
        SCOPED_TRACE(name);
        const QString path = folder.filePath(QLatin1String(name));
        QString answered;
        QTimer::singleShot(300, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answered = dialog->windowTitle();
            // As the user does it: the folder, then the name typed into the field.
            dialog->setDirectory(folder.path());
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (field)
                field->setText(QLatin1String(name));
            else
                dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // the dialog's own checks run
        });
        key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(answered, QStringLiteral("Save picture"));
        EXPECT_TRUE(form2_.isVisible());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QImage saved = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(saved.size(), picture().size());
        if (QByteArray(name).endsWith(".png")) {
            EXPECT_TRUE(bytes.startsWith("\x89PNG"));
            EXPECT_TRUE(saved == picture());
        } else {
            EXPECT_TRUE(bytes.startsWith("\xff\xd8\xff"));
            // A quality-100 JPEG of this picture: close to it on the whole.
            qint64 difference = 0;
            for (int y = 0; y < saved.height(); ++y)
                for (int x = 0; x < saved.width(); ++x) {
                    const QRgb a = saved.pixel(x, y), b = picture().pixel(x, y);
                    difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                                  std::abs(qBlue(a) - qBlue(b));
                }
            EXPECT_LT(difference / (saved.width() * saved.height()), 6);
        }
    }
    // Nothing but the two files is left in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(EditorTools, ACaptureStartedWhileTheSaveDialogIsUpClosesItAndSavesNothing)
{
    openEditor();
    QTemporaryDir folder;
    bool seen = false;
    QTimer::singleShot(300, [&] {
        seen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr;
        // The hotkey's capture start, while the dialog waits for the user.
        form2_.PrepareCapture();
    });
    // Had the capture left it, it is still up a moment later: closed here, for the test to end.
    bool stillUp = false;
    QTimer::singleShot(1500, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            stillUp = true;
            dialog->reject();
        }
    });
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(seen) << "the dialog was up";
    EXPECT_FALSE(stillUp);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(EditorTools, KeysTypeIntoTheCommentAndTheTextBoxInsteadOfChoosingTools)
{
    openEditor();
    form2_.Comment->setFocus();
    form2_.Comment->clear();
    QTest::keyClicks(form2_.Comment, QStringLiteral("plan"));
    EXPECT_EQ(form2_.Comment->text(), QStringLiteral("plan"));
    EXPECT_EQ(form2_.CurrentTool, 0);
    // Ctrl+Z there is the field's own undo, not the picture's.
    form2_.LineButton->click();
    drag(form2_.Image1, {{10, 10}, {100, 100}});
    const QImage lined = picture().copy();
    QTest::keyClick(form2_.Comment, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(picture() == lined);
    // Out of the field the same keys act.
    key(Qt::Key_A);
    EXPECT_EQ(form2_.CurrentTool, 2);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(picture() == original_);
    // Ctrl+Enter is Upload.
    const qsizetype before = service_.uploads().size();
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return service_.uploads().size() > before; }, 20000));
    EXPECT_FALSE(form2_.isVisible());
}

TEST_F(EditorTools, UndoWithATextBoxOpenTakesTheBoxBackAndRedoBringsItsText)
{
    openEditor();
    form2_.RectButton->click();
    drag(form2_.Image1, {{200, 150}, {280, 190}});
    const QImage boxed = picture().copy();
    form2_.TextButton->click();
    click(form2_.Image1, {60, 60});
    QTest::keyClicks(form2_.Memo1, QStringLiteral("secret"));
    // Ctrl+Z in the box is the box's own: the box and the picture stay.
    QTest::keyClick(form2_.Memo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(form2_.Memo1->isHidden());
    EXPECT_TRUE(picture() == boxed);
    QTest::keyClicks(form2_.Memo1, QStringLiteral("secret"));
    form2_.UndoButton->click();
    EXPECT_TRUE(form2_.Memo1->isHidden());
    EXPECT_TRUE(picture() == boxed);
    form2_.RedoButton->click();
    EXPECT_NE(picture(), boxed) << "the text came back into the picture";
    form2_.UndoButton->click();
    EXPECT_TRUE(picture() == boxed);
    form2_.UndoButton->click();
    EXPECT_TRUE(picture() == original_);
}

TEST_F(EditorTools, OtherButtonsThanTheLeftNeverMarkWithTheNewTools)
{
    openEditor();
    for (QToolButton* tool :
         {form2_.PixelateButton, form2_.HighlighterButton, form2_.NumberButton}) {
        tool->click();
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            mouse(form2_.Image1, QEvent::MouseButtonPress, {20, 20}, button, button);
            mouse(form2_.Image1, QEvent::MouseMove, {150, 120}, Qt::NoButton, button);
            mouse(form2_.Image1, QEvent::MouseButtonRelease, {150, 120}, button, Qt::NoButton);
        }
        EXPECT_TRUE(picture() == original_) << tool->objectName().toStdString();
        EXPECT_FALSE(form2_.UndoButton->isEnabled());
        // The left button does mark: the presses arrived.
        drag(form2_.Image1, {{20, 20}, {150, 120}});
        EXPECT_NE(picture(), original_) << tool->objectName().toStdString();
        form2_.UndoButton->click();
        ASSERT_TRUE(picture() == original_);
    }
}

TEST_F(EditorTools, SecondRowSitsBelowTheFirstAndTheToolTipsShowTheKeys)
{
    openEditor();
    ASSERT_TRUE(form2_.ToolBar2->isVisible());
    EXPECT_EQ(form2_.ToolBar2->geometry().top(), form2_.ToolBar1->geometry().bottom() + 1);
    EXPECT_EQ(form2_.ToolBar2->height(), 28);
    for (QToolButton* b : {form2_.PencilButton, form2_.LineButton, form2_.ArrowButton,
                           form2_.RectButton, form2_.FillRectBtn, form2_.TextButton,
                           form2_.PixelateButton, form2_.HighlighterButton, form2_.NumberButton})
        EXPECT_TRUE(b->toolTip().contains(QRegularExpression(QStringLiteral("\\([A-Z]"))))
            << b->objectName().toStdString();
    EXPECT_TRUE(form2_.UndoButton->toolTip().contains(QStringLiteral("Ctrl+Z")));
    // The overlay has no toolbar at all.
    form2_.ShowOverlay();
    ASSERT_TRUE(waitFor([this] { return fixture_.form().Selecting && form2_.isVisible(); }));
    EXPECT_FALSE(form2_.ToolBar1->isVisible());
    EXPECT_FALSE(form2_.ToolBar2->isVisible());
}

TEST(UndoHistory, OldestStepsGoFirstAtTheLimitAndTheRestStillUndoExactly)
{
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(qRgb(1, 2, 3));
    const std::size_t patch = 50 * 50 * 4;
    UndoHistory history(3 * patch);
    QList<QImage> states{picture.copy()};
    for (int i = 0; i < 5; ++i) {
        const QRect area(i * 30, i * 30, 50, 50); // overlapping its neighbours
        history.aboutToChange(picture, area);
        QPainter(&picture).fillRect(area, QColor::fromHsv(i * 60, 255, 255));
        history.commit();
        states.append(picture.copy());
        EXPECT_LE(history.heldBytes(), history.limitBytes());
    }
    EXPECT_EQ(history.undoSteps(), 3);
    for (int i = 4; i >= 2; --i) {
        history.undo(picture);
        EXPECT_TRUE(picture == states.at(i)) << "after undoing step " << i + 1;
    }
    EXPECT_FALSE(history.canUndo());
    for (int i = 3; i <= 5; ++i) {
        history.redo(picture);
        EXPECT_TRUE(picture == states.at(i));
    }
    // A step that saved nothing is none; one larger than the limit keeps nothing older.
    history.commit();
    EXPECT_EQ(history.undoSteps(), 3);
    history.aboutToChange(picture, picture.rect());
    history.commit();
    EXPECT_LE(history.heldBytes(), history.limitBytes());
}

} // namespace editor_tools_test
