// The editor's second row: undo and redo, pixelate, highlighter, numbered steps, the widths,
// copy and save, and the keys that reach them.
#include "capture/TForm2.h"

#include "capture/ArrowGeometry.h"
#include "capture/EditorBar.h"
#include "capture/TImage.h"
#include "capture/tools/NumberMark.h"
#include "capture/tools/Pixelate.h"
#include "capture/tools/StrokeArea.h"
#include "export/JpegEncoder.h"
#include "export/SplitPng.h"
#include "platform/Clipboard.h"
#include "platform/SaveDialog.h"
#include "resources/Artwork.h"
#include "shell/ErrorBox.h"
#include "shell/Failure.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr QRgb HighlighterYellow = 0xffffff00;

} // namespace

void TForm2::createSecondRow(QButtonGroup* tools)
{
    ToolBar2 = new capture::EditorBar(this);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setFixedHeight(28);
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setIconSize(QSize(16, 16));
    ToolBar2->setContentsMargins(1, 1, 1, 1);
    ToolBar2->setFocusPolicy(Qt::ClickFocus);

    const QList<QIcon> icons = moreToolIcons();
    const auto button = [this, &icons](const char* name, int image, const QString& tip) {
        auto* b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(23, 22);
        b->setIconSize(QSize(16, 16));
        b->setIcon(icons.at(image));
        b->setToolTip(tip);
        ToolBar2->addWidget(b);
        return b;
    };
    UndoButton = button("UndoButton", 0, QStringLiteral("Undo (Ctrl+Z)"));
    RedoButton = button("RedoButton", 1, QStringLiteral("Redo (Ctrl+Y, Ctrl+Shift+Z)"));
    ToolBar2->addWidget(capture::barGap(8));
    const auto tool = [&](const char* name, int image, const QString& tip) {
        QToolButton* b = button(name, image, tip);
        b->setCheckable(true);
        tools->addButton(b);
        return b;
    };
    PixelateButton = tool("PixelateButton", 2, QStringLiteral("Pixelate (X)"));
    HighlighterButton =
        tool("HighlighterButton", 3, QStringLiteral("Highlighter (H; Shift for a straight line)"));
    NumberButton = tool("NumberButton", 4, QStringLiteral("Numbered steps (N)"));
    ToolBar2->addWidget(capture::barGap(8));
    auto* widths = new QButtonGroup(this);
    widths->setExclusive(true);
    static constexpr std::array<const char*, 3> WidthNames = {"WidthButton1", "WidthButton2",
                                                              "WidthButton3"};
    static constexpr std::array<const char*, 3> WidthWords = {"Thin", "Medium", "Thick"};
    for (std::size_t i = 0; i < WidthButtons.size(); ++i) {
        WidthButtons[i] = button(WidthNames[i], 5 + static_cast<int>(i),
                                 QStringLiteral("%1 line (%2 px; highlighter %3 px)")
                                     .arg(QLatin1String(WidthWords[i]))
                                     .arg(PenWidths[i])
                                     .arg(HighlighterWidths[i]));
        WidthButtons[i]->setCheckable(true);
        widths->addButton(WidthButtons[i]);
    }
    WidthButtons[0]->setChecked(true);
    ToolBar2->addWidget(capture::barGap(8));
    CopyButton = button("CopyButton", 8, QStringLiteral("Copy the picture (Ctrl+C)"));
    SaveButton = button("SaveButton", 9, QStringLiteral("Save the picture (Ctrl+S)"));

    // The first row's tools show their keys too.
    PencilButton->setToolTip(QStringLiteral("Pencil (P)"));
    LineButton->setToolTip(QStringLiteral("Line (L)"));
    ArrowButton->setToolTip(QStringLiteral("Arrow (A)"));
    RectButton->setToolTip(QStringLiteral("Rectangle (R)"));
    FillRectBtn->setToolTip(QStringLiteral("Filled rectangle (F)"));
    TextButton->setToolTip(QStringLiteral("Text (T)"));
    Button1->setToolTip(QStringLiteral("Upload (Ctrl+Enter)"));
    Button2->setToolTip(QStringLiteral("Discard all changes"));

    const auto wire = [this](QAbstractButton* b, void (TForm2::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { runGuarded(this, [this, handler] { (this->*handler)(); }); });
    };
    wire(UndoButton, &TForm2::UndoButtonClick);
    wire(RedoButton, &TForm2::RedoButtonClick);
    wire(PixelateButton, &TForm2::PixelateButtonClick);
    wire(HighlighterButton, &TForm2::HighlighterButtonClick);
    wire(NumberButton, &TForm2::NumberButtonClick);
    wire(CopyButton, &TForm2::CopyButtonClick);
    wire(SaveButton, &TForm2::SaveButtonClick);
    for (std::size_t i = 0; i < WidthButtons.size(); ++i)
        connect(WidthButtons[i], &QAbstractButton::clicked, this, [this, i] {
            runGuarded(this, [this, i] { WidthButtonClick(static_cast<int>(i)); });
        });
    updateUndoButtons();
}

// ----- the capture's lifetime

void TForm2::editorOpened()
{
    history_.clear();
    numbers_ = 0;
    highlight_.end();
    updateUndoButtons();
    // The keys of the tools work at once: the focus is in neither the comment nor a text box.
    ToolBar1->setFocus();
}

void TForm2::editorClosed()
{
    // The steps' pixels belong to the picture that is gone.
    history_.clear();
    highlight_.end();
    updateUndoButtons();
}

// ----- steps

void TForm2::commitStep()
{
    history_.commit(numbersBefore_, numbers_);
    numbersBefore_ = numbers_;
    updateUndoButtons();
}

void TForm2::updateUndoButtons()
{
    if (!UndoButton)
        return;
    UndoButton->setEnabled(history_.canUndo());
    RedoButton->setEnabled(history_.canRedo());
}

QRegion TForm2::discardArea() const
{
    // The rows that differ from the crop, each band of them as wide as its changes.
    const QImage& picture = Image1->picture();
    if (picture.size() != BackupBitmap.size() || picture.format() != BackupBitmap.format())
        return QRect(QPoint(0, 0), picture.size());
    QRegion area;
    const auto bytes = static_cast<std::size_t>(picture.bytesPerLine());
    const int w = picture.width();
    constexpr int Band = 32;
    for (int top = 0; top < picture.height(); top += Band) {
        const int bottom = std::min(picture.height(), top + Band);
        int left = w, right = -1;
        for (int y = top; y < bottom; ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(BackupBitmap.constScanLine(y));
            if (std::memcmp(a, b, bytes) == 0)
                continue;
            int l = 0;
            while (l < w && a[l] == b[l])
                ++l;
            int r = w - 1;
            while (r > l && a[r] == b[r])
                --r;
            left = std::min(left, l);
            right = std::max(right, r);
        }
        if (right >= left)
            area += QRect(left, top, right - left + 1, bottom - top);
    }
    return area;
}

void TForm2::UndoButtonClick()
{
    ToolBar1->setFocus();
    if (Drawing)
        return;
    // An open text box is a step of its own: it goes into the picture, and the undo takes it
    // back (a redo brings it again).
    CommitText();
    int counter = numbers_;
    const QRegion changed = history_.undo(Image1->picture(), &counter);
    numbers_ = numbersBefore_ = counter;
    if (!changed.isEmpty())
        showDrawn(changed);
    updateUndoButtons();
}

void TForm2::RedoButtonClick()
{
    ToolBar1->setFocus();
    if (Drawing)
        return;
    CommitText();
    int counter = numbers_;
    const QRegion changed = history_.redo(Image1->picture(), &counter);
    numbers_ = numbersBefore_ = counter;
    if (!changed.isEmpty())
        showDrawn(changed);
    updateUndoButtons();
}

// ----- tools of the second row

void TForm2::PixelateButtonClick()
{
    chooseTool(PixelateTool, true);
}

void TForm2::HighlighterButtonClick()
{
    chooseTool(HighlighterTool, true);
}

void TForm2::NumberButtonClick()
{
    chooseTool(NumberTool, true);
}

void TForm2::WidthButtonClick(int index)
{
    widthIndex_ = std::clamp(index, 0, static_cast<int>(WidthButtons.size()) - 1);
    WidthButtons.at(static_cast<std::size_t>(widthIndex_))->setChecked(true);
}

QRegion TForm2::shapeArea(QPoint from, QPoint to)
{
    const int width = canvas_.penWidth;
    switch (CurrentTool) {
    case 1:
        return strokeArea({QLine(from, to)}, width);
    case 2: {
        const auto ends = arrowHeadEnds(from.x(), from.y(), to.x(), to.y(), 20, arrowHeadLength());
        if (!ends)
            return {};
        return strokeArea({QLine(from, to), QLine(to, ends->first), QLine(to, ends->second)},
                          width);
    }
    case 3:
    case 4: {
        // The figure's own pixels, found by drawing it twice with NOT-XOR.
        const PenMix mix = canvas_.mix;
        canvas_.mix = PenMix::NotXor;
        QRegion area = canvas_.rectangle(from, to);
        canvas_.rectangle(from, to);
        canvas_.mix = mix;
        return area;
    }
    default:
        return {};
    }
}

void TForm2::commitShape(QPoint to)
{
    // The last preview is taken off for a moment, so that the step keeps the pixels from
    // before the drag; then the release draws as it always has, over the preview.
    QImage& picture = Image1->picture();
    DrawShape(StartPoint, EndPoint, PenMix::NotXor);
    history_.aboutToChange(picture, shapeArea(StartPoint, to));
    DrawShape(StartPoint, EndPoint, PenMix::NotXor);
    DrawShape(StartPoint, to, PenMix::Copy);
}

bool TForm2::ownToolPress(int x, int y)
{
    const QPoint at(x, y);
    if (CurrentTool == HighlighterTool) {
        const QRgb colour = colourChosen_ ? (CurrentColor.rgb() | 0xff000000u) : HighlighterYellow;
        const int width = HighlighterWidths.at(static_cast<std::size_t>(widthIndex_));
        highlight_ = HighlighterStroke(
            &Image1->picture(), colour,
            std::max(width, static_cast<int>(std::lround(width * Image1->pixelRatio()))));
        highlightLast_ = at;
        highlightTo(at);
        return true;
    }
    if (CurrentTool == NumberTool) {
        QImage& picture = Image1->picture();
        const qreal ratio = Image1->pixelRatio();
        history_.aboutToChange(picture, numberMarkArea(at, ratio));
        const QRegion changed = drawNumberMark(picture, at, nextNumber(), CurrentColor, ratio);
        if (!changed.isEmpty()) {
            ++numbers_;
            showDrawn(changed);
        }
        // One click, one step; the release has nothing left to do.
        commitStep();
        Drawing = false;
        return true;
    }
    return false;
}

void TForm2::highlightTo(QPoint to)
{
    QImage& picture = Image1->picture();
    QRegion changed;
    if (pointerModifiers_ & Qt::ShiftModifier) {
        // Straight: the stroke so far gives way to one line from the press point.
        changed += history_.putBackOpen(picture);
        highlight_.forget();
        highlightLast_ = StartPoint;
    }
    history_.aboutToChange(picture, highlight_.segmentArea(highlightLast_, to));
    changed += highlight_.segment(highlightLast_, to);
    highlightLast_ = to;
    if (!changed.isEmpty())
        showDrawn(changed);
}

bool TForm2::ownToolMove(int x, int y)
{
    if (CurrentTool == HighlighterTool) {
        if (highlight_.active())
            highlightTo(QPoint(x, y));
        return true;
    }
    return CurrentTool == NumberTool;
}

bool TForm2::ownToolRelease(int x, int y)
{
    if (CurrentTool == HighlighterTool) {
        if (highlight_.active())
            highlightTo(QPoint(x, y));
        highlight_.end();
        commitStep();
        return true;
    }
    if (CurrentTool == PixelateTool) {
        // The outline goes; the area between the corners, as the rectangle tool takes it,
        // becomes flat blocks.
        DrawShape(StartPoint, EndPoint, PenMix::NotXor);
        const QPoint to(x, y);
        if (StartPoint.x() != to.x() && StartPoint.y() != to.y()) {
            const QRect area(
                QPoint(std::min(StartPoint.x(), to.x()), std::min(StartPoint.y(), to.y())),
                QPoint(std::max(StartPoint.x(), to.x()) - 1, std::max(StartPoint.y(), to.y()) - 1));
            QImage& picture = Image1->picture();
            history_.aboutToChange(picture, area);
            const QRegion changed = pixelate(picture, area);
            if (!changed.isEmpty())
                showDrawn(changed);
        }
        commitStep();
        return true;
    }
    return CurrentTool == NumberTool;
}

// ----- copy and save

void TForm2::CopyButtonClick()
{
    ToolBar1->setFocus();
    if (Drawing)
        return;
    // What the user typed into an open box is on the screen: it goes into the copy, as Upload
    // takes it.
    CommitText();
    const QImage& picture = Image1->picture();
    if (picture.isNull())
        return;
    if (!clipboard_) {
        clipboard_ = platform::createClipboard();
        // A clipboard that fails later, once its helper has ended, says so in a box of its own.
        if (clipboard_)
            clipboard_->whenFailing(
                [this](const QString& text) { showWarningBoxOnceRunning(this, text); });
    }
    if (!clipboard_ || !clipboard_->setImage(picture))
        throw Failure(QStringLiteral("The picture could not be put on the clipboard"));
}

void TForm2::SaveButtonClick()
{
    ToolBar1->setFocus();
    if (Drawing)
        return;
    CommitText();
    if (Image1->picture().isNull())
        return;
    const QString name =
        QStringLiteral("vantelo-%1.png")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    // A dialog of the program's own is closed by a new capture, as the colour dialog is; the
    // portal's chooser belongs to the desktop.
    QTimer::singleShot(0, this, [this] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            openDialog_ = dialog;
    });
    const platform::SaveChoice choice = platform::chooseSavePath(this, name);
    if (choice.path.isEmpty())
        return;
    saveTo(choice.path, choice.jpeg);
}

void TForm2::saveTo(const QString& path, bool jpeg)
{
    const QImage& picture = Image1->picture();
    std::vector<std::uint8_t> bytes;
    if (jpeg) {
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        QString failure;
        auto encoded = encodeJpeg(
            rgb.width(), rgb.height(), [&rgb](int y) { return rgb.constScanLine(y); }, &failure);
        if (!encoded)
            throw Failure(
                QStringLiteral("The picture could not be made into a JPEG: %1").arg(failure));
        bytes = std::move(*encoded);
    } else {
        bytes = encodeSplitPng(picture);
    }
    // Written beside the chosen file and put in its place only when whole: a file the user
    // chose to replace is never left half written, and keeps its permissions.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit())
        throw Failure(QStringLiteral("Can't save the picture as %1: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// ----- keys

bool TForm2::editorKey(QObject* receiver, QKeyEvent* key)
{
    // The overlay has its own keys; typing into the comment or a text box is typing.
    if (!isVisible() || (MainForm && MainForm->Selecting) || ToolBar1->isHidden())
        return false;
    const auto typing = [this](const QWidget* w) {
        return w &&
               (w == Comment || w == Memo1 || Memo1->isAncestorOf(w) || Comment->isAncestorOf(w));
    };
    if (typing(QApplication::focusWidget()) ||
        (receiver->isWidgetType() && typing(static_cast<QWidget*>(receiver))))
        return false;
    // Mid-drag the picture holds a preview: nothing changes tool or leaves with it.
    if (openDialog_ || Drawing)
        return false;
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                           Qt::AltModifier | Qt::MetaModifier);
    const int k = key->key();
    if (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        const bool shift = mods & Qt::ShiftModifier;
        if (k == Qt::Key_Z && !shift) {
            UndoButton->click();
        } else if ((k == Qt::Key_Z && shift) || (k == Qt::Key_Y && !shift)) {
            RedoButton->click();
        } else if (k == Qt::Key_C && !shift) {
            CopyButton->click();
        } else if (k == Qt::Key_S && !shift) {
            SaveButton->click();
        } else if ((k == Qt::Key_Return || k == Qt::Key_Enter) && !shift) {
            Button1->click();
        } else {
            return false;
        }
        return true;
    }
    if (mods != Qt::NoModifier || key->isAutoRepeat())
        return false;
    QToolButton* button = nullptr;
    switch (k) {
    case Qt::Key_P:
        button = PencilButton;
        break;
    case Qt::Key_L:
        button = LineButton;
        break;
    case Qt::Key_A:
        button = ArrowButton;
        break;
    case Qt::Key_R:
        button = RectButton;
        break;
    case Qt::Key_F:
        button = FillRectBtn;
        break;
    case Qt::Key_T:
        button = TextButton;
        break;
    case Qt::Key_X:
        button = PixelateButton;
        break;
    case Qt::Key_H:
        button = HighlighterButton;
        break;
    case Qt::Key_N:
        button = NumberButton;
        break;
    default:
        return false;
    }
    button->click();
    return true;
}
