#include "delivery/TJvDesktopAlert.h"

#include "delivery/AlertAddress.h"
#include "platform/WindowRoles.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {

// Layout inside the 320 x 75 window. The first message line runs the full width under the
// header; further lines sit right of the copy button (20, 46, 120 x 20) so neither hides the
// other. The address breaks only after a "/" (delivery/AlertAddress.h).
constexpr int StripHeight = 8;
constexpr QRect HeaderRect(10, 11, 280, 13);
constexpr QRect CloseRect(300, 11, 12, 12);
constexpr int LineHeight = 15;
constexpr int FirstLineLeft = 10;
constexpr int FirstLineTop = 26;
constexpr int FirstLineWidth = 300;
constexpr int NextLineLeft = 148;
constexpr int NextLineWidth = 162;
constexpr int MaxLines = 3;

const QColor CaptionFrom(212, 208, 200);
const QColor CaptionTo(142, 141, 140);
const QColor BodyTo(213, 209, 201);
const QColor FrameColor(128, 128, 128);
const QColor MessageColor(Qt::blue);
const QColor MessageHoverColor(0, 0, 128); // navy

QFont headerFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

// A cell height of 15 pixels, internal leading included.
QFont messageFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    return font;
}

} // namespace

TJvDesktopAlert::TJvDesktopAlert(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("JvDesktopAlert1"));
    // Its corner is not a place a compositor would choose.
    if (platform::desktopPlacesManagedWindows())
        setWindowFlag(Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(AlertWidth, AlertHeight);
    setMouseTracking(true);
    fadeTimer_.setInterval(StepInterval);
    connect(&fadeTimer_, &QTimer::timeout, this, &TJvDesktopAlert::advanceFade);
    // A panel that appears or moves while the alert is up keeps it in the corner.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        connect(screen, &QScreen::availableGeometryChanged, this, [this] {
            if (isVisible())
                placeInCorner();
        });
    }
}

void TJvDesktopAlert::setHeaderText(const QString& text)
{
    header_ = text;
    update();
}

void TJvDesktopAlert::setMessageText(const QString& text)
{
    message_ = text;
    layoutMessage();
    setHovered(hovered_ && overMessage(mapFromGlobal(QCursor::pos())));
    update();
}

void TJvDesktopAlert::layoutMessage()
{
    lines_.clear();
    lineRects_.clear();
    const QFontMetrics metrics(messageFont());
    QList<int> widths{FirstLineWidth};
    while (widths.size() < MaxLines)
        widths << NextLineWidth;
    const AlertAddressLines laid = layOutAlertAddress(message_, metrics, widths);
    for (qsizetype i = 0; i < laid.lines.size(); ++i) {
        const QString& text = laid.lines.at(i);
        const int left = i == 0 ? FirstLineLeft : NextLineLeft;
        const QRect rect(left, FirstLineTop + int(i) * LineHeight,
                         qMin(int(widths.at(i)), metrics.horizontalAdvance(text)), LineHeight);
        lines_.append({text, rect});
        lineRects_.append(rect);
    }
    // Shortened on the screen: the whole address where the pointer rests on it.
    setToolTip(laid.elided ? message_ : QString());
}

QStringList TJvDesktopAlert::messageLines() const
{
    QStringList texts;
    for (const Line& line : lines_)
        texts << line.text;
    return texts;
}

QRect TJvDesktopAlert::closeButtonRect() const
{
    return CloseRect;
}

void TJvDesktopAlert::showAlert()
{
    // A visible alert is shown again in place rather than unmapped and mapped at once: the
    // window manager may still be withdrawing it when the new map arrives, and then ignores it.
    if (isVisible()) {
        fadeTimer_.stop();
        setHovered(false);
        pressedOnMessage_ = pressedOnClose_ = false;
    } else {
        platform::keepOffTaskbar(winId());
        platform::keepInPlace(winId());
    }
    placeInCorner();
    fadeStep_ = 1;
    setWindowOpacity(1.0 / StartSteps);
    show();
    raise();
    activateWindow();
    fadeTimer_.start();
}

void TJvDesktopAlert::placeInCorner()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        move(work.right() + 1 - AlertWidth, work.bottom() + 1 - AlertHeight);
    }
}

void TJvDesktopAlert::closeAlert()
{
    if (!isVisible())
        return;
    fadeTimer_.stop();
    setHovered(false);
    pressedOnMessage_ = pressedOnClose_ = false;
    hide();
}

void TJvDesktopAlert::advanceFade()
{
    if (fadeStep_ >= StartSteps) {
        fadeTimer_.stop();
        return;
    }
    ++fadeStep_;
    setWindowOpacity(static_cast<double>(fadeStep_) / StartSteps);
    // The new opacity would wait in the send buffer until some event came in: with the
    // pointer still, nothing does, and the alert stayed dim.
    platform::sendPendingRequests();
    if (fadeStep_ == StartSteps)
        fadeTimer_.stop();
}

bool TJvDesktopAlert::overMessage(QPoint pos) const
{
    for (const QRect& rect : lineRects_) {
        if (rect.contains(pos))
            return true;
    }
    return false;
}

void TJvDesktopAlert::setHovered(bool on)
{
    if (on == hovered_)
        return;
    hovered_ = on;
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void TJvDesktopAlert::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect all = rect();

    QLinearGradient body(0, StripHeight, 0, all.height());
    body.setColorAt(0, palette().color(QPalette::Base));
    body.setColorAt(1, BodyTo);
    painter.fillRect(all.adjusted(0, StripHeight, 0, 0), body);
    QLinearGradient caption(0, 0, all.width(), 0);
    caption.setColorAt(0, CaptionFrom);
    caption.setColorAt(1, CaptionTo);
    painter.fillRect(QRect(0, 0, all.width(), StripHeight), caption);
    painter.setPen(FrameColor);
    painter.drawRect(all.adjusted(0, 0, -1, -1));

    painter.setFont(headerFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(HeaderRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, header_);

    QFont font = messageFont();
    font.setUnderline(hovered_);
    painter.setFont(font);
    painter.setPen(hovered_ ? MessageHoverColor : MessageColor);
    for (const Line& line : lines_) {
        painter.drawText(QRect(line.rect.topLeft(), QSize(FirstLineWidth, LineHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line.text);
    }

    // The close button: a cross that darkens under the pointer.
    const QRect box = CloseRect;
    if (closeHovered_) {
        painter.fillRect(box, QColor(0, 0, 0, 40));
        painter.setPen(QColor(80, 80, 80));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
    }
    QPen cross(closeHovered_ ? QColor(0, 0, 0) : QColor(70, 70, 70), 1.6);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(cross);
    const QRectF mark = QRectF(box).adjusted(3, 3, -3, -3);
    painter.drawLine(mark.topLeft(), mark.bottomRight());
    painter.drawLine(mark.topRight(), mark.bottomLeft());
}

void TJvDesktopAlert::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    setHovered(overMessage(pos));
    const bool overClose = CloseRect.contains(pos);
    if (overClose != closeHovered_) {
        closeHovered_ = overClose;
        update(CloseRect);
    }
}

void TJvDesktopAlert::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    pressedOnMessage_ = overMessage(pos);
    pressedOnClose_ = CloseRect.contains(pos);
    activateWindow();
}

void TJvDesktopAlert::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const bool message = pressedOnMessage_ && overMessage(pos);
    const bool close = pressedOnClose_ && CloseRect.contains(pos);
    pressedOnMessage_ = pressedOnClose_ = false;
    if (message)
        emit messageClick();
    else if (close)
        closeAlert();
}

void TJvDesktopAlert::enterEvent(QEnterEvent* event)
{
    // The alert may appear under a resting pointer: no move comes then, only the entry.
    setHovered(overMessage(event->position().toPoint()));
}

void TJvDesktopAlert::leaveEvent(QEvent*)
{
    setHovered(false);
    if (closeHovered_) {
        closeHovered_ = false;
        update(CloseRect);
    }
}

void TJvDesktopAlert::contextMenuEvent(QContextMenuEvent* event)
{
    if (popupMenu_)
        popupMenu_->popup(event->globalPos());
}

void TJvDesktopAlert::closeEvent(QCloseEvent* event)
{
    // Alt+F4 or the window manager: the window stays for the next alert.
    event->ignore();
    closeAlert();
}
