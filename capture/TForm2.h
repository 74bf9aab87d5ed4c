#pragma once

#include "capture/Canvas.h"
#include "capture/PageWarmer.h"
#include "capture/tools/Highlighter.h"
#include "capture/tools/UndoHistory.h"
#include "export/EncodingAhead.h"
#include "platform/ScreenCopy.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QButtonGroup;
class QDialog;
class QKeyEvent;
class QScreen;
class QShortcut;

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolBar;
class QToolButton;
class TImage;
class TMainForm;
namespace platform {
class Clipboard;
}

// The capture window: the full-screen selection overlay, then the editor of the same capture.
// Created once, hidden when closed, never destroyed; tool, colour and layout survive captures.
class TForm2 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    void setMainForm(TMainForm* mainForm) { MainForm = mainForm; }

    // The capture start during its wait: readies what the copy and the overlay will need.
    void PrepareCapture();
    // The capture start after the wait: copy, cross cursor, overlay layout, shown on top.
    // `afterCopy` runs once the screen is copied, before the overlay is shown.
    void ShowOverlay(const std::function<void()>& afterCopy = {});
    void Grab();
    void MaximizeForm();
    // A capture asked for while this one waits on the desktop's answer: the wait ends, and this
    // capture shows nothing.
    void AbandonCopy()
    {
        abandonAsked_ = true;
        copyBuffer_.abandon();
    }

    // --- handlers
    void Image1MouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, int x, int y);
    void Image1MouseMove(Qt::MouseButtons buttons, int x, int y);
    void Image1MouseUp(Qt::MouseButton button, int x, int y);
    void PencilButtonClick();
    void LineButtonClick();
    void ArrowButtonClick();
    void RectButtonClick();
    void FillRectBtnClick();
    void TextButtonClick();
    void ToolButton2Click();
    void Button2Click(); // Discard all changes
    void Button1Click(); // Upload
    void CommitText();
    void DrawShape(QPoint from, QPoint to, PenMix mix);
    void CommentMouseMove();
    void CommentExit();
    void FormShow();
    // The second row (capture/EditorTools.cpp).
    void UndoButtonClick();
    void RedoButtonClick();
    void PixelateButtonClick();
    void HighlighterButtonClick();
    void NumberButtonClick();
    void WidthButtonClick(int index);
    void CopyButtonClick();
    void SaveButtonClick();

    // Draws the figure of the current tool; accepted colour of the colour button.
    void acceptColour(const QColor& colour);
    QColor currentColour() const { return CurrentColor; }

    TMainForm* MainForm = nullptr;

    quint8 CurrentTool = 0;
    QPoint StartPoint;
    QPoint EndPoint;
    bool Drawing = false;
    QColor CurrentColor;

    QImage BackupBitmap;
    bool BackupValid = false;

    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* PencilButton = nullptr;
    QToolButton* LineButton = nullptr;
    QToolButton* ArrowButton = nullptr;
    QToolButton* RectButton = nullptr;
    QToolButton* FillRectBtn = nullptr;
    QToolButton* TextButton = nullptr;
    QPushButton* Button2 = nullptr;
    QLineEdit* Comment = nullptr;
    QPushButton* Button1 = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    TImage* Image1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    // The second row, below the first: undo, redo, the new tools, the widths, copy, save.
    QToolBar* ToolBar2 = nullptr;
    QToolButton* UndoButton = nullptr;
    QToolButton* RedoButton = nullptr;
    QToolButton* PixelateButton = nullptr;
    QToolButton* HighlighterButton = nullptr;
    QToolButton* NumberButton = nullptr;
    std::array<QToolButton*, 3> WidthButtons{};
    QToolButton* CopyButton = nullptr;
    QToolButton* SaveButton = nullptr;
    // Tool codes after the six of the first row.
    static constexpr quint8 PixelateTool = 6;
    static constexpr quint8 HighlighterTool = 7;
    static constexpr quint8 NumberTool = 8;
    // The widths of the pen (pencil, line, arrow, rectangles) and of the highlighter, in
    // pixels at scale 1; the first is the default.
    static constexpr std::array<int, 3> PenWidths{2, 4, 8};
    static constexpr std::array<int, 3> HighlighterWidths{12, 20, 32};
    int widthIndex() const { return widthIndex_; }
    // The number the next numbered mark shows.
    int nextNumber() const { return numbers_ + 1; }
    UndoHistory& history() { return history_; }
    // 16 x 16 pictures: the six tools, then one swatch per colour chosen.
    QList<QIcon> ImageList1;
    int colourImageIndex() const { return colourIndex_; }

    Canvas& canvas() { return canvas_; }
    EncodingAhead& encodingAhead() { return encodingAhead_; }

    static QString hintText();
    // Screen copies taken so far; the state probe reads it.
    int grabCount() const { return grabCount_; }
    // The screen this capture freezes (the one the pointer was on when it began); the overlay
    // covers it and the editor opens on it.
    QScreen* captureScreen() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createToolbar();
    void FormCreate();
    void FormClose();
    void chooseTool(quint8 tool, bool commitFirst);
    void selectionPress(int x, int y);
    void selectionMove(Qt::MouseButtons buttons, int x, int y);
    void selectionRelease(int x, int y);
    void selectionDoubleClick();
    void rejectSelection();
    // Ctrl+A and a double-click in the overlay: the whole frozen screen, exactly its size.
    void selectWholeScreen();
    void crop(int x1, int y1, int x2, int y2);
    void applyEditorLayout(int w, int h);
    void fitFrame();
    void textPress(int x, int y);
    void placeTextBox();
    void closeOwnDialog();
    void eraseDragOutline();
    void setToolCursor();
    void setCommentHint(bool hint);
    void setWindowLayoutFlags(bool overlay);
    void refreshFrameMargins();
    QIcon swatch(const QColor& colour) const;
    int penWidth() const;
    // Shows pixels a drawing changed, and has them encoded again.
    void showDrawn(const QRegion& pixels);
    // capture/EditorTools.cpp
    void createSecondRow(QButtonGroup* tools);
    void editorOpened();
    void editorClosed();
    bool editorKey(QObject* receiver, QKeyEvent* key);
    bool ownToolPress(int x, int y);
    bool ownToolMove(int x, int y);
    bool ownToolRelease(int x, int y);
    void commitShape(QPoint to);
    QRegion shapeArea(QPoint from, QPoint to);
    void highlightTo(QPoint to);
    void commitStep();
    void updateUndoButtons();
    QRegion discardArea() const;
    int arrowHeadLength() const;
    void saveTo(const QString& path, bool jpeg);

    Canvas canvas_;
    EncodingAhead encodingAhead_;
    platform::ScreenCopyBuffer copyBuffer_;
    PageWarmer windowBufferWarmer_;
    int colourIndex_ = 0;
    QSize wantedFrame_;
    QTimer* frameFix_ = nullptr;
    bool appCursorSet_ = false;
    // The rubber band is on the picture: a press in this overlay began it.
    bool bandShown_ = false;
    int grabCount_ = 0;
    bool abandonAsked_ = false;
    bool copyAbandoned_ = false;
    // The colour dialog or the "too small" box while it is up.
    QPointer<QDialog> openDialog_;
    // Where the text box stands over the picture, in the picture's own coordinates.
    QPoint textBoxAnchor_;
    // The second row's state: undo, the width chosen, the numbered marks, the highlighter.
    UndoHistory history_;
    int widthIndex_ = 0;
    int numbers_ = 0;
    int numbersBefore_ = 0;
    bool colourChosen_ = false;
    Qt::KeyboardModifiers pointerModifiers_;
    HighlighterStroke highlight_;
    QPoint highlightLast_;
    std::unique_ptr<platform::Clipboard> clipboard_;
    QPointer<QScreen> captureScreen_;
    // A click in the overlay is rejected once it cannot be the first of a double-click.
    QTimer* clickRejection_ = nullptr;
    QShortcut* wholeScreen_ = nullptr;
};
