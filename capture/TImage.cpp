/*
 * Paints a bitmap at one picture pixel per device pixel and converts positions between the
 * control's logical units and picture pixels. A new bitmap or changed pixels only schedule a paint
 * through update(); paintEvent later draws the exposed rectangles and then emits Painted. Mouse
 * positions go through toPixel before they leave as signals. The scale is read anew for each
 * conversion, not stored.
 */
#include "capture/TImage.h"

#include "platform/Stamps.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // The picture covers every pixel of the control: nothing behind it needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TImage::setPicture(QImage picture)
{
    picture_ = std::move(picture);
    update();
}

void TImage::clearPicture()
{
    picture_ = QImage();
    update();
}

qreal TImage::pixelRatio() const
{
    return devicePixelRatioF();
}

// Rounds up so that the control covers the last pixel: 100 pixels at ratio 1.5 are 66.67 units,
// hence 67.
QSize TImage::logicalSize(QSize pixels) const
{
    const qreal ratio = pixelRatio();
    return {static_cast<int>(std::ceil(pixels.width() / ratio)),
            static_cast<int>(std::ceil(pixels.height() / ratio))};
}

// Floor, unlike a plain cast, keeps points left of or above the control negative: -0.5 becomes -1,
// not pixel 0. The result is not limited to the picture.
QPoint TImage::toPixel(QPointF logical) const
{
    const qreal ratio = pixelRatio();
    return {static_cast<int>(std::floor(logical.x() * ratio)),
            static_cast<int>(std::floor(logical.y() * ratio))};
}

// Not an exact inverse of toPixel: at ratio 1.5 logical 3 gives pixel 4, and pixel 4 gives logical
// 2.
QPoint TImage::toLogical(QPoint pixel) const
{
    const qreal ratio = pixelRatio();
    return {static_cast<int>(std::floor(pixel.x() / ratio)),
            static_cast<int>(std::floor(pixel.y() / ratio))};
}

void TImage::repaintPixels(const QRegion& pixels)
{
    const qreal ratio = pixelRatio();
    if (ratio == 1.0) {
        update(pixels);
        return;
    }
    // Each rectangle grows outwards to whole units, or pixels at a fractional edge would stay
    // stale. Pixels 3 to 5 at ratio 1.5 become units 2 to 4; QRect's second corner is inclusive,
    // so one spare column is repainted.
    QRegion logical;
    for (const QRect& r : pixels) {
        logical += QRect(QPoint(static_cast<int>(std::floor(r.left() / ratio)),
                                static_cast<int>(std::floor(r.top() / ratio))),
                         QPoint(static_cast<int>(std::ceil((r.right() + 1) / ratio)),
                                static_cast<int>(std::ceil((r.bottom() + 1) / ratio))));
    }
    update(logical);
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Source mode replaces what is on the control, alpha included, instead of blending with it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = pixelRatio();
    const QRect area = rect();
    for (const QRect& r : event->region()) {
        const QRect target = r.intersected(area);
        if (target.isEmpty())
            continue;
        if (picture_.isNull()) {
            painter.fillRect(target, palette().window());
            continue;
        }
        // Logical rectangle to picture pixels: at ratio 1 the same rectangle.
        const QRectF source(target.x() * ratio, target.y() * ratio, target.width() * ratio,
                            target.height() * ratio);
        painter.drawImage(QRectF(target), picture_, source);
        // Beyond the picture (a control larger than its bitmap) the window's colour.
        const QRect beyond = target.intersected(QRect(QPoint(0, 0), logicalSize(picture_.size())));
        if (beyond != target) {
            const QRegion rest = QRegion(target) - QRegion(beyond);
            for (const QRect& e : rest)
                painter.fillRect(e, palette().window());
        }
    }
    // Ended before the signal, so that no receiver runs while this painter is active on the
    // widget.
    painter.end();
    platform::stamp("painted");
    emit Painted();
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = toPixel(event->position());
    emit MouseDown(event->button(), event->modifiers(), event->buttons(), p.x(), p.y());
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = toPixel(event->position());
    emit MouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = toPixel(event->position());
    emit MouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = toPixel(event->position());
    emit DoubleClick(event->button(), event->modifiers(), event->buttons(), p.x(), p.y());
}
