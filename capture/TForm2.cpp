#include "capture/TForm2.h"

#include "capture/EditorBar.h"
#include "capture/Selection.h"
#include "capture/TImage.h"
#include "capture/TextLayout.h"
#include "capture/tools/StrokeArea.h"
#include "platform/ScreenCopy.h"
#include "platform/Stamps.h"
#include "platform/WindowRoles.h"
#include "resources/Artwork.h"
#include "shell/AppTitle.h"
#include "shell/ErrorBox.h"
#include "shell/Failure.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QBackingStore>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QColorDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyleHints>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

constexpr int HeadAngle = 20;
constexpr int DialogLeaveMs = 200;
constexpr int WindowManagerReleaseMs = 1000;
constexpr int HeadLength = 16;
const QColor HintGrey(128, 128, 128);

} // namespace

QString TForm2::hintText()
{
    return QStringLiteral("Tag(s), comment");
}

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Preview - Add note : Vantelo"));
    setWindowIcon(mainIcon());
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createToolbar();
    layout->addWidget(ToolBar1);
    layout->addWidget(ToolBar2);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox1->setFrameShape(QFrame::Box);
    ScrollBox1->setLineWidth(1);
    layout->addWidget(ScrollBox1);

    Image1 = new TImage;
    Image1->setObjectName(QStringLiteral("Image1"));
    ScrollBox1->setWidget(Image1);
    // The text box lies over the picture in the scrolled area, not inside the picture: on a
    // small crop the picture would cut it off. It follows the picture when the area scrolls.
    Memo1 = new QPlainTextEdit(ScrollBox1->viewport());
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 0, 185, 89);
    Memo1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont memoFont(QStringLiteral("Liberation Sans"));
    memoFont.setStyleHint(QFont::SansSerif);
    memoFont.setPixelSize(16);
    memoFont.setBold(true);
    Memo1->setFont(memoFont);
    Memo1->setPlainText(QStringLiteral("Memo1"));

    connect(Image1, &TImage::MouseDown, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                   Qt::MouseButtons buttons, int x, int y) {
                pointerModifiers_ = modifiers;
                runGuarded(this, [&] { Image1MouseDown(button, buttons, x, y); });
            });
    connect(Image1, &TImage::MouseMove, this,
            [this](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
                pointerModifiers_ = modifiers;
                runGuarded(this, [&] { Image1MouseMove(buttons, x, y); });
            });
    connect(Image1, &TImage::MouseUp, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
                pointerModifiers_ = modifiers;
                runGuarded(this, [&] { Image1MouseUp(button, x, y); });
            });
    // In the editor a double-click's second press is a press like the first.
    connect(Image1, &TImage::DoubleClick, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, Qt::MouseButtons buttons, int x,
                   int y) {
                runGuarded(this, [&] {
                    if (MainForm && MainForm->Selecting) {
                        if (button == Qt::LeftButton)
                            selectionDoubleClick();
                    } else {
                        Image1MouseDown(button, buttons, x, y);
                    }
                });
            });
    clickRejection_ = new QTimer(this);
    clickRejection_->setSingleShot(true);
    connect(clickRejection_, &QTimer::timeout, this,
            [this] { runGuarded(this, [this] { rejectSelection(); }); });
    // Only in the overlay: in the editor Ctrl+A is the keys' of whatever has the focus.
    wholeScreen_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    wholeScreen_->setEnabled(false);
    connect(wholeScreen_, &QShortcut::activated, this,
            [this] { runGuarded(this, [this] { selectWholeScreen(); }); });

    canvas_.setPicture(&Image1->picture());
    frameFix_ = new QTimer(this);
    frameFix_->setInterval(20);
    connect(frameFix_, &QTimer::timeout, this, &TForm2::fitFrame);

    // Keyboard preview: the window sees Escape before any of its controls.
    qApp->installEventFilter(this);
    resize(809, 300);
    FormCreate();
}

TForm2::~TForm2()
{
    if (appCursorSet_)
        QApplication::restoreOverrideCursor();
}

void TForm2::createToolbar()
{
    ToolBar1 = new capture::EditorBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(28);
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setContentsMargins(1, 1, 1, 1);
    ToolBar1->setFocusPolicy(Qt::ClickFocus);

    ImageList1 = toolIcons();

    const auto toolButton = [this](const char* name, int width) {
        auto* button = new QToolButton;
        button->setObjectName(QLatin1String(name));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(width, 22);
        button->setIconSize(QSize(16, 16));
        ToolBar1->addWidget(button);
        return button;
    };
    ToolButton2 = toolButton("ToolButton2", 23);
    ToolButton2->setToolTip(QStringLiteral("Colour"));
    ToolBar1->addWidget(capture::barGap(8));

    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    const auto tool = [&](const char* name, int image, const char* tip) {
        QToolButton* button = toolButton(name, 23);
        button->setCheckable(true);
        button->setIcon(ImageList1.at(image));
        button->setToolTip(QLatin1String(tip));
        group->addButton(button);
        return button;
    };
    PencilButton = tool("PencilButton", 0, "Pencil");
    LineButton = tool("LineButton", 2, "Line");
    ArrowButton = tool("ArrowButton", 5, "Arrow");
    RectButton = tool("RectButton", 3, "Rectangle");
    FillRectBtn = tool("FillRectBtn", 1, "Filled rectangle");
    TextButton = tool("TextButton", 4, "Text");
    PencilButton->setChecked(true);
    ToolBar1->addWidget(capture::barGap(8));

    Button2 = new QPushButton(QStringLiteral("Discard all changes"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setFixedSize(114, 22);
    ToolBar1->addWidget(Button2);
    ToolBar1->addWidget(capture::barGap(8));

    Comment = new QLineEdit;
    Comment->setObjectName(QStringLiteral("Comment"));
    Comment->setFixedSize(182, 22);
    Comment->setMaxLength(255);
    Comment->setMouseTracking(true);
    ToolBar1->addWidget(Comment);
    ToolBar1->addWidget(capture::barGap(8));

    Button1 = new QPushButton(QStringLiteral("Upload"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(100, 22);
    ToolBar1->addWidget(Button1);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Comment);

    const auto wire = [this](QAbstractButton* button, void (TForm2::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { runGuarded(this, [this, handler] { (this->*handler)(); }); });
    };
    wire(ToolButton2, &TForm2::ToolButton2Click);
    wire(PencilButton, &TForm2::PencilButtonClick);
    wire(LineButton, &TForm2::LineButtonClick);
    wire(ArrowButton, &TForm2::ArrowButtonClick);
    wire(RectButton, &TForm2::RectButtonClick);
    wire(FillRectBtn, &TForm2::FillRectBtnClick);
    wire(TextButton, &TForm2::TextButtonClick);
    wire(Button2, &TForm2::Button2Click);
    wire(Button1, &TForm2::Button1Click);
    createSecondRow(group);
}

void TForm2::FormCreate()
{
    Memo1->hide();
    // Qt paints every window through an off-screen buffer already: double buffering is on.
    CurrentColor = QColor(255, 0, 0);
    ImageList1.append(swatch(CurrentColor));
    colourIndex_ = static_cast<int>(ImageList1.size()) - 1;
    ToolButton2->setIcon(ImageList1.at(colourIndex_));
    setCommentHint(true);
}

// ----- capture start and overlay

void TForm2::ShowOverlay(const std::function<void()>& afterCopy)
{
    const bool wasShown = isVisible();
    clickRejection_->stop();
    // A capture over an open editor starts afresh: its unsaved text box goes with the picture.
    Memo1->hide();
    eraseDragOutline();
    Drawing = false;
    Grab();
    platform::stamp("copied");
    if (afterCopy)
        afterCopy();
    // A newer capture asked while the desktop was still answering: that one shows its overlay.
    if (copyAbandoned_)
        return;
    windowBufferWarmer_.wait();
    if (!appCursorSet_) {
        QApplication::setOverrideCursor(Qt::CrossCursor);
        appCursorSet_ = true;
    }
    Image1->resize(Image1->logicalSize(Image1->picture().size()));
    if (MainForm)
        MainForm->Selecting = true;
    MaximizeForm();
    // The whole screen's picture goes to the display once for the mapping, not twice.
    platform::exposeEachMappingOnce(winId());
    // Where the compositor opens windows on its focused output, on the frozen screen instead;
    // only now, after the copy: a change of focus can change what the screen shows.
    if (platform::desktopPlacesManagedWindows() && captureScreen())
        platform::openNextWindowOn(captureScreen()->geometry());
    show();
    // The overlay has no frame where it bypasses the window manager; Qt may still hold the
    // closed editor's.
    if (!platform::desktopPlacesManagedWindows())
        refreshFrameMargins();
    platform::stamp("shown");
    raise();
    if (!wasShown)
        FormShow();
    activateWindow();
    // The overlay came on the user's word, though from outside the program: Escape must reach
    // it on a desktop that keeps new windows from taking the keyboard.
    // The desktop may take the request before it has mapped the window: asked again until the
    // overlay has the keyboard.
    if (platform::desktopPlacesManagedWindows()) {
        platform::takeKeyboardFocus(winId());
        for (const int ms : {100, 300, 700})
            QTimer::singleShot(ms, this, [this] {
                if (isVisible() && MainForm && MainForm->Selecting && !isActiveWindow())
                    platform::takeKeyboardFocus(winId());
            });
    }
}

QScreen* TForm2::captureScreen() const
{
    return captureScreen_ ? captureScreen_.data() : QGuiApplication::primaryScreen();
}

void TForm2::PrepareCapture()
{
    abandonAsked_ = false;
    closeOwnDialog();
    // Where the pointer is at the key press, not where it is moved during the wait.
    captureScreen_ = platform::screenUnderPointer();
    copyBuffer_.prepare(captureScreen());
    // A shown editor stays as it is until the copy: it belongs to the picture.
    if (isVisible())
        return;
    // The hidden window takes the overlay's shape now, and its window buffer the screen's
    // size, its pages touched meanwhile: showing it then costs no buffer of its own.
    Image1->resize(Image1->logicalSize(platform::screenPixels(captureScreen()).size()));
    MaximizeForm();
    winId();
    // The cross cursor's first use loads it from the cursor theme; the window system keeps it.
    setCursor(Qt::CrossCursor);
    unsetCursor();
    QBackingStore* store = backingStore();
    if (!store)
        return;
    store->resize(size());
    // At a scale factor the store hands its buffer out through an image it made at its last
    // paint, which still points into the buffer it had then (an editor's on a screen of another
    // scale, freed by the resize): a paint begun and ended over nothing makes it anew.
    store->beginPaint(QRegion());
    QPaintDevice* device = store->paintDevice();
    if (device && device->devType() == QInternal::Image) {
        auto* image = static_cast<QImage*>(device);
        windowBufferWarmer_.start(image->bits(), static_cast<std::size_t>(image->sizeInBytes()));
    }
    store->endPaint();
}

void TForm2::Grab()
{
    encodingAhead_.cancel();
    const QRect screen = platform::screenPixels(captureScreen());
    QImage& picture = Image1->picture();
    QString refused;
    const bool copied = copyBuffer_.copy(picture, &refused);
    // Given up for a newer capture: no picture, nothing to say.
    copyAbandoned_ = !copied && refused.isEmpty() && abandonAsked_;
    abandonAsked_ = false;
    if (copyAbandoned_)
        return;
    // The desktop's refusal is said, not shown as a black or stale picture.
    if (!copied && !refused.isEmpty())
        throw Failure(refused);
    if (!copied && picture.size() != screen.size()) {
        // A failed copy keeps what the bitmap held, at the screen's size.
        QImage resized(screen.size(), QImage::Format_RGB32);
        resized.fill(Qt::black);
        picture = resized;
    }
    // A new bitmap starts with the default canvas: copy mode, clear brush.
    canvas_ = Canvas(&picture);
    ++grabCount_;
    Image1->update();
}

void TForm2::closeOwnDialog()
{
    // A modal dialog would take the overlay's input and be copied into the picture; the new
    // capture cancels it. Its own loop returns once this capture start is over.
    if (!openDialog_)
        return;
    openDialog_->reject();
    // The window manager takes the dialog's frame away a moment later, and the editor under it
    // is drawn again on the events that follow. The wait before the copy handles none: without
    // this pause the copy would keep the dialog's last picture.
    QEventLoop settle;
    QTimer::singleShot(DialogLeaveMs, &settle, &QEventLoop::quit);
    settle.exec(QEventLoop::ExcludeUserInputEvents);
}

void TForm2::eraseDragOutline()
{
    // A capture during a drag: the outline drawn with NOT-XOR leaves the picture, and the
    // screen the new copy reads, before the copy; the new picture has no band to erase.
    const bool band = bandShown_;
    bandShown_ = false;
    if (!isVisible())
        return;
    if (MainForm && MainForm->Selecting && band) {
        const int* s = MainForm->SelectionRect;
        canvas_.rectangle(QPoint(s[0], s[1]), QPoint(s[2], s[3]));
        Image1->repaint();
    } else if (Drawing && CurrentTool != 0) {
        DrawShape(StartPoint, EndPoint, PenMix::NotXor);
        Image1->repaint();
    }
}

void TForm2::setWindowLayoutFlags(bool overlay)
{
    // On an X server the overlay is mapped at once, not after a round through the window
    // manager; it takes the keyboard itself when activated. A compositor neither gives the
    // keyboard to such a window nor raises it over its panels: there the overlay is a managed
    // window in the full-screen state, which it puts over everything and focuses.
    const Qt::WindowFlags overlayFlags =
        platform::desktopPlacesManagedWindows()
            ? (Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
            : (Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
               Qt::X11BypassWindowManagerHint);
    const Qt::WindowFlags wanted = overlay ? overlayFlags : (Qt::Window | Qt::WindowStaysOnTopHint);
    if (windowFlags() == wanted)
        return;
    // A closed editor's frame may outlive it a while on a busy desktop: the window manager lets
    // go of it only when it gets to the unmapping.
    const bool framed =
        isVisible() || (internalWinId() && platform::framedByWindowManager(internalWinId()));
    if (framed && (overlay || platform::desktopPlacesManagedWindows())) {
        // An editor becomes the overlay: the window manager must have let go of its frame
        // before the window is mapped again past it, else the overlay comes up in that frame.
        // A compositor's full-screen overlay becoming the editor likewise, else the editor
        // is mapped without the keyboard.
        hide();
        QEventLoop released;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, &released, [&released, this] {
            if (!platform::framedByWindowManager(winId()))
                released.quit();
        });
        QTimer::singleShot(WindowManagerReleaseMs, &released, &QEventLoop::quit);
        poll.start();
        released.exec(QEventLoop::ExcludeUserInputEvents);
    }
    setWindowFlags(wanted);
}

void TForm2::refreshFrameMargins()
{
    // Qt keeps the frame a window last had (the editor's title bar and borders) across a new
    // native window, and takes the new one's only from a resize or move the window system
    // reports; a window shown where it already stands gets the one Qt sends before its first
    // expose, unless the closed editor's late events, delivered to the same QWindow after its
    // native window had gone, used that up. Without it frameGeometry() and pos() say the
    // overlay is framed. A resize to its own size makes Qt read the frame again, and nothing
    // else.
    QWindow* window = windowHandle();
    if (!window || !window->handle())
        return;
    QResizeEvent resize(window->size(), window->size());
    QCoreApplication::sendEvent(window, &resize);
}

void TForm2::MaximizeForm()
{
    ToolBar1->hide();
    QScreen* screen = captureScreen();
    // On the frozen screen first, so that the picture is sized at that screen's own scale.
    if (screen && this->screen() != screen)
        setScreen(screen);
    const QRect area = screen ? screen->geometry() : QRect(QPoint(0, 0), Image1->size());
    Image1->setGeometry(QRect(QPoint(0, 0), Image1->logicalSize(Image1->picture().size())));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frameFix_->stop();
    setMinimumSize(0, 0);
    setWindowLayoutFlags(true);
    setGeometry(area);
    if (platform::desktopPlacesManagedWindows())
        setWindowState(windowState() | Qt::WindowFullScreen);
    wholeScreen_->setEnabled(true);
    if (MainForm)
        MainForm->OverlayMaximized = true;
}

// ----- mouse on the picture

void TForm2::Image1MouseDown(Qt::MouseButton button, Qt::MouseButtons, int x, int y)
{
    if (button != Qt::LeftButton)
        return;
    if (MainForm && MainForm->Selecting) {
        selectionPress(x, y);
        return;
    }
    ToolBar1->setFocus();
    Drawing = true;
    canvas_.moveTo(QPoint(x, y));
    canvas_.penWidth = penWidth();
    canvas_.penStyle = PenStyle::Solid;
    canvas_.penColor = CurrentColor;
    if (CurrentTool == 4) {
        canvas_.brushSolid = true;
        canvas_.brushColor = CurrentColor;
    }
    StartPoint = EndPoint = QPoint(x, y);
    if (CurrentTool == 5)
        textPress(x, y);
    ownToolPress(x, y);
}

void TForm2::Image1MouseMove(Qt::MouseButtons buttons, int x, int y)
{
    if (MainForm && MainForm->Selecting) {
        selectionMove(buttons, x, y);
        return;
    }
    if (!Drawing)
        return;
    if (CurrentTool == 0) {
        // The stroke's pixels from before it, for the undo.
        history_.aboutToChange(
            Image1->picture(),
            strokeArea({QLine(canvas_.position, QPoint(x, y))}, canvas_.penWidth));
        showDrawn(canvas_.lineTo(QPoint(x, y)));
        return;
    }
    if (ownToolMove(x, y))
        return;
    DrawShape(StartPoint, EndPoint, PenMix::NotXor);
    EndPoint = QPoint(x, y);
    DrawShape(StartPoint, EndPoint, PenMix::NotXor);
}

void TForm2::Image1MouseUp(Qt::MouseButton button, int x, int y)
{
    if (button != Qt::LeftButton)
        return;
    if (MainForm && MainForm->Selecting) {
        selectionRelease(x, y);
        return;
    }
    if (!Drawing)
        return;
    if (!ownToolRelease(x, y)) {
        if (CurrentTool != 0)
            commitShape(QPoint(x, y));
        commitStep();
    }
    Drawing = false;
}

void TForm2::DrawShape(QPoint from, QPoint to, PenMix mix)
{
    canvas_.mix = mix;
    QRegion changed;
    switch (CurrentTool) {
    case 1:
        canvas_.moveTo(from);
        changed = canvas_.lineTo(to);
        break;
    case 2:
        changed =
            DrawArrow(canvas_, from.x(), from.y(), to.x(), to.y(), HeadAngle, arrowHeadLength());
        break;
    case 3:
    case 4:
    case PixelateTool: // its preview is the outline of the area
        changed = canvas_.rectangle(from, to);
        break;
    default:
        break;
    }
    if (!changed.isEmpty())
        showDrawn(changed);
}

void TForm2::showDrawn(const QRegion& pixels)
{
    encodingAhead_.changed(pixels);
    Image1->repaintPixels(pixels);
}

int TForm2::arrowHeadLength() const
{
    return static_cast<int>(std::lround(HeadLength * Image1->pixelRatio()));
}

int TForm2::penWidth() const
{
    const int width = PenWidths.at(static_cast<std::size_t>(widthIndex_));
    return std::max(width, static_cast<int>(std::lround(width * Image1->pixelRatio())));
}

// ----- the rubber band

void TForm2::selectionPress(int x, int y)
{
    // A press while a click waits for its rejection: the second of a double-click, or the
    // rejection comes all the same.
    if (clickRejection_->isActive())
        return;
    int* s = MainForm->SelectionRect;
    s[0] = s[2] = x;
    s[1] = s[3] = y;
    bandShown_ = true;
    canvas_.penWidth = 1;
    canvas_.penStyle = PenStyle::DashDotDot;
    canvas_.penColor = QColor(0, 0, 255);
    canvas_.mix = PenMix::NotXor;
    canvas_.brushSolid = false;
}

void TForm2::selectionMove(Qt::MouseButtons buttons, int x, int y)
{
    // A drag begun before this overlay's copy has no band here.
    if (!(buttons & Qt::LeftButton) || !bandShown_)
        return;
    int* s = MainForm->SelectionRect;
    QRegion changed = canvas_.rectangle(QPoint(s[0], s[1]), QPoint(s[2], s[3]));
    s[2] = x;
    s[3] = y;
    changed += canvas_.rectangle(QPoint(s[0], s[1]), QPoint(s[2], s[3]));
    Image1->repaintPixels(changed);
}

void TForm2::selectionRelease(int x, int y)
{
    // The end of a drag begun before this overlay's copy: the user drags again.
    if (!bandShown_)
        return;
    bandShown_ = false;
    int* s = MainForm->SelectionRect;
    Image1->repaintPixels(canvas_.rectangle(QPoint(s[0], s[1]), QPoint(s[2], s[3])));
    const SelectionCorners n = reachPictureEdges(normaliseSelection({s[0], s[1], s[2], s[3]}, x, y),
                                                 Image1->picture().size());
    s[0] = n.x1;
    s[1] = n.y1;
    s[2] = n.x2;
    s[3] = n.y2;
    if (appCursorSet_) {
        QApplication::restoreOverrideCursor();
        appCursorSet_ = false;
    }
    if (!selectionLargeEnough(n)) {
        // A click may be the first of a double-click, which takes the whole screen.
        const int slack = QGuiApplication::styleHints()->mouseDoubleClickDistance();
        if (n.width() <= slack && n.height() <= slack) {
            clickRejection_->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            return;
        }
        rejectSelection();
        return;
    }
    crop(n.x1, n.y1, n.x2, n.y2);
}

void TForm2::rejectSelection()
{
    clickRejection_->stop();
    Drawing = false;
    BackupValid = false;
    close();
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(),
                    QStringLiteral("Image too small (min 20x20px). Please try again."),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    openDialog_ = &box;
    box.exec();
}

void TForm2::selectionDoubleClick()
{
    if (clickRejection_->isActive())
        selectWholeScreen();
}

void TForm2::selectWholeScreen()
{
    if (!MainForm || !MainForm->Selecting || !isVisible() || Image1->picture().isNull())
        return;
    clickRejection_->stop();
    int* s = MainForm->SelectionRect;
    // Taken during a drag: the band leaves the picture first.
    if (bandShown_)
        Image1->repaintPixels(canvas_.rectangle(QPoint(s[0], s[1]), QPoint(s[2], s[3])));
    bandShown_ = false;
    const QSize size = Image1->picture().size();
    s[0] = 0;
    s[1] = 0;
    s[2] = size.width();
    s[3] = size.height();
    if (appCursorSet_) {
        QApplication::restoreOverrideCursor();
        appCursorSet_ = false;
    }
    crop(0, 0, size.width(), size.height());
}

void TForm2::crop(int x1, int y1, int x2, int y2)
{
    const int w = x2 - x1;
    const int h = y2 - y1;
    BackupValid = true;
    canvas_.mix = PenMix::Copy;
    Image1->picture() = cropPicture(Image1->picture(), {x1, y1, x2, y2});
    canvas_.setPicture(&Image1->picture());
    canvas_.brushSolid = false;
    Image1->setGeometry(QRect(QPoint(0, 0), Image1->logicalSize(QSize(w, h))));
    ScrollBox1->setFrameShape(QFrame::Box);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MainForm->Selecting = false;
    wholeScreen_->setEnabled(false);
    if (MainForm->OverlayMaximized) {
        setToolCursor();
        ToolBar1->show();
        MainForm->OverlayMaximized = false;
        const QSize logical = Image1->size();
        applyEditorLayout(logical.width(), logical.height());
    }
    BackupBitmap = Image1->picture().copy();
    Drawing = false;
    Image1->update();
    encodingAhead_.begin(&Image1->picture());
    editorOpened();
}

void TForm2::applyEditorLayout(int w, int h)
{
    // The second row adds its height to the layout rule's.
    wantedFrame_ = editorFrameSize(w, h) + QSize(0, ToolBar2->height());
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    setWindowLayoutFlags(false);
    fitFrame();
    // Made here at its final size, as show() would make it; where the window manager places
    // windows itself only: elsewhere the window is left to show().
    if (platform::desktopPlacesManagedWindows())
        platform::floatWhereTiled(winId());
    show();
    raise();
    activateWindow();
    // The frame's width is known once the window manager has framed the window.
    frameFix_->start();
}

void TForm2::fitFrame()
{
    if (wantedFrame_.isEmpty())
        return;
    const QSize margins = frameGeometry().size() - size();
    QSize minimum(std::max(EditorMinimumTracking.width(), EditorConstraints.width()),
                  std::max(EditorMinimumTracking.height(), EditorConstraints.height()));
    QSize wanted = wantedFrame_;
    const QScreen* screen = captureScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    if (!work.isEmpty()) {
        // A crop as large as the screen, or a small screen: the frame stays in the work area,
        // title bar and all, and the picture scrolls inside it.
        wanted = wanted.boundedTo(work.size());
        minimum = minimum.boundedTo(work.size());
    }
    setMinimumSize(minimum - margins);
    resize(wanted - margins);
    if (screen) {
        QRect frame(QPoint(0, 0), wanted);
        frame.moveCenter(screen->geometry().center());
        if (!work.isEmpty()) {
            frame.moveLeft(std::clamp(frame.left(), work.left(), work.right() + 1 - frame.width()));
            frame.moveTop(std::clamp(frame.top(), work.top(), work.bottom() + 1 - frame.height()));
        }
        move(frame.topLeft());
    }
    if (!margins.isEmpty() || !isVisible()) {
        if (frameGeometry().size() == wanted || !isVisible())
            frameFix_->stop();
    }
}

void TForm2::setToolCursor()
{
    if (CurrentTool == 0 && MainForm)
        Image1->setCursor(MainForm->PenCursor);
    else if (CurrentTool == 5)
        Image1->setCursor(Qt::IBeamCursor);
    else
        Image1->setCursor(Qt::CrossCursor);
}

// ----- tools

void TForm2::chooseTool(quint8 tool, bool commitFirst)
{
    ToolBar1->setFocus();
    if (commitFirst)
        CommitText();
    CurrentTool = tool;
    setToolCursor();
    if (tool == 3 || tool == 5 || tool == PixelateTool) {
        canvas_.brushSolid = false;
    } else if (tool == 4) {
        canvas_.brushSolid = true;
        canvas_.brushColor = CurrentColor;
    }
}

void TForm2::PencilButtonClick()
{
    chooseTool(0, true);
}
void TForm2::LineButtonClick()
{
    chooseTool(1, true);
}
void TForm2::ArrowButtonClick()
{
    chooseTool(2, true);
}
void TForm2::RectButtonClick()
{
    chooseTool(3, true);
}
void TForm2::FillRectBtnClick()
{
    chooseTool(4, true);
}
void TForm2::TextButtonClick()
{
    chooseTool(5, false);
}

QIcon TForm2::swatch(const QColor& colour) const
{
    QIcon icon;
    for (const int scale : {1, 2}) {
        QImage image(16 * scale, 16 * scale, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // The rectangle (0, 0)-(15, 15): a black outline on the pixels 0 to 14, filled inside.
        painter.fillRect(QRect(0, 0, 15 * scale, 15 * scale), Qt::black);
        painter.fillRect(QRect(scale, scale, 13 * scale, 13 * scale), colour);
        painter.end();
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TForm2::acceptColour(const QColor& colour)
{
    CurrentColor = colour;
    colourChosen_ = true;
    ImageList1.append(swatch(colour));
    colourIndex_ = static_cast<int>(ImageList1.size()) - 1;
    ToolButton2->setIcon(ImageList1.at(colourIndex_));
    if (CurrentTool == 4) {
        canvas_.brushSolid = true;
        canvas_.brushColor = colour;
    }
}

void TForm2::ToolButton2Click()
{
    QColorDialog dialog(CurrentColor, this);
    dialog.setObjectName(QStringLiteral("ColorDialog1"));
    openDialog_ = &dialog;
    if (dialog.exec() == QDialog::Accepted)
        acceptColour(dialog.selectedColor());
}

void TForm2::Button2Click()
{
    ToolBar1->setFocus();
    Memo1->hide();
    if (BackupValid) {
        // One step: the pixels that differ from the crop go into the undo.
        history_.aboutToChange(Image1->picture(), discardArea());
        numbersBefore_ = numbers_;
        numbers_ = 0;
        Image1->picture() = BackupBitmap.copy();
        canvas_.setPicture(&Image1->picture());
        Image1->update();
        encodingAhead_.begin(&Image1->picture());
        commitStep();
    }
}

void TForm2::Button1Click()
{
    // What the user typed into an open box is on the screen: it goes into the upload, as a
    // tool button would draw it.
    CommitText();
    // A shared copy: the editor's own goes when it closes, so the pixels are never copied.
    const QImage picture = Image1->picture();
    const QString commentText = Comment->text();
    if (!MainForm) {
        close();
        return;
    }
    PreparedEncodings prepared = encodingAhead_.take();
    // The editor closes once the picture is safe on disk; when it cannot be written anywhere,
    // the editor stays open with it, and encodes it ahead again for the next try.
    bool closed = false;
    MainForm->UploadEditedPicture(
        picture, commentText,
        [this, &closed] {
            closed = true;
            close();
        },
        &prepared);
    if (!closed)
        encodingAhead_.begin(&Image1->picture());
}

// ----- text

void TForm2::textPress(int x, int y)
{
    if (!Memo1->isHidden()) {
        CommitText();
        return;
    }
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(palette);
    // Kept in the picture's coordinates, so the box stays on its spot when the area scrolls.
    textBoxAnchor_ = textBoxPosition(Image1->toLogical(QPoint(x, y)), QPoint(0, 0));
    placeTextBox();
    Memo1->clear();
    Memo1->show();
    Memo1->raise();
    Memo1->setFocus();
}

void TForm2::placeTextBox()
{
    Memo1->move(Image1->pos() + textBoxAnchor_);
}

void TForm2::CommitText()
{
    if (Memo1->isHidden())
        return;
    const QStringList lines = shownLines(*Memo1->document());
    Memo1->hide();
    QFont font = Memo1->font();
    const int points = fontPoints(font.pixelSize(), Memo1->logicalDpiY());
    QImage& picture = Image1->picture();
    if (picture.isNull() || lines.isEmpty())
        return;
    const qreal ratio = Image1->pixelRatio();
    const QFontMetrics metrics(font);
    QList<QRect> areas;
    QRegion changed;
    const QPoint box = Memo1->pos();
    for (int i = 0; i < lines.size(); ++i) {
        const QPoint at = committedLinePosition(box, Image1->pos(), i, points);
        const QRect area(at, QSize(metrics.horizontalAdvance(lines.at(i)) + metrics.height(),
                                   metrics.height() * 2));
        areas.append(area);
        changed += QRect(QPoint(qFloor(area.left() * ratio), qFloor(area.top() * ratio)),
                         QSize(qCeil(area.width() * ratio), qCeil(area.height() * ratio)));
    }
    // One step for the box, taken back whole.
    history_.aboutToChange(picture, changed.boundingRect().adjusted(-1, -1, 1, 1));
    QPainter painter(&picture);
    painter.scale(ratio, ratio);
    painter.setFont(font);
    painter.setPen(CurrentColor);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(areas.at(i), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         lines.at(i));
    painter.end();
    showDrawn(changed);
    commitStep();
}

// ----- comment field

void TForm2::setCommentHint(bool hint)
{
    QPalette palette = Comment->palette();
    palette.setColor(QPalette::Text, hint ? HintGrey : QColor(Qt::black));
    Comment->setPalette(palette);
    if (hint)
        Comment->setText(hintText());
}

void TForm2::CommentMouseMove()
{
    if (Comment->text() == hintText()) {
        QPalette palette = Comment->palette();
        palette.setColor(QPalette::Text, Qt::black);
        Comment->setPalette(palette);
        Comment->clear();
    }
}

void TForm2::CommentExit()
{
    if (Comment->text().isEmpty())
        setCommentHint(true);
}

void TForm2::FormShow()
{
    Comment->setText(hintText());
}

// ----- keys and closing

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        bool taken = false;
        runGuarded(this, [&] { taken = editorKey(watched, static_cast<QKeyEvent*>(event)); });
        if (taken)
            return true;
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            runGuarded(this, [this] {
                if (appCursorSet_) {
                    QApplication::restoreOverrideCursor();
                    appCursorSet_ = false;
                }
                close();
            });
            return true;
        }
    }
    if (watched == Image1 && event->type() == QEvent::Move)
        placeTextBox();
    // The second row is shown and hidden with the first: the editor's, not the overlay's.
    if (watched == ToolBar1 &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        ToolBar2->setHidden(ToolBar1->isHidden());
    if (watched == Comment) {
        if (event->type() == QEvent::MouseMove)
            runGuarded(this, [this] { CommentMouseMove(); });
        else if (event->type() == QEvent::FocusOut)
            runGuarded(this, [this] { CommentExit(); });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm2::closeEvent(QCloseEvent* event)
{
    runGuarded(this, [this] { FormClose(); });
    event->accept();
}

void TForm2::FormClose()
{
    frameFix_->stop();
    clickRejection_->stop();
    wholeScreen_->setEnabled(false);
    encodingAhead_.cancel();
    Memo1->hide();
    if (BackupValid)
        BackupBitmap = QImage();
    Image1->clearPicture();
    canvas_.setPicture(&Image1->picture());
    BackupValid = false;
    editorClosed();
    QPalette palette = Comment->palette();
    palette.setColor(QPalette::Text, HintGrey);
    Comment->setPalette(palette);
}
