/*
 * Draws figures straight into the picture's pixels and answers the region each may have changed,
 * clipped to the picture. Rectangles are written pixel by pixel through fill and dashedOutline;
 * lines and arrows go through strokeLines and a QPainter. Both paths obey `mix`. The rule they
 * share is that one figure mixes a pixel at most once: under NOT-XOR a second mix would undo the
 * first and leave a gap, and drawing the figure again could not erase it.
 */
#include "capture/Canvas.h"

#include "capture/ArrowGeometry.h"

#include <QLine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace {

QRgb opaque(const QColor& colour)
{
    return colour.rgb() | 0xff000000u;
}

// The span of pixels a pen of `width` covers across a one-pixel path: `outside` of them beyond
// the path, the rest on it and inside.
int outsideOf(int width)
{
    // Width 2 gives one pixel outside and one on the path; width 3 gives one outside, one on it
    // and one inside.
    return width / 2;
}

QRect boundsOfLines(const QList<QLine>& lines, int width)
{
    QRect bounds;
    for (const QLine& line : lines)
        bounds |= QRect(line.p1(), line.p2()).normalized();
    // Deliberately generous: round caps and joins reach past the end points by about half the pen,
    // and too large a region only costs some repainting.
    const int margin = width + 1;
    return bounds.adjusted(-margin, -margin, margin + 1, margin + 1);
}

} // namespace

QRegion Canvas::fill(const QRect& area, QRgb colour)
{
    const QRect clipped = area.intersected(picture_->rect());
    if (clipped.isEmpty())
        return {};
    const int left = clipped.left();
    const int right = clipped.right();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        // The cast needs a picture with 32-bit pixels. scanLine detaches a shared QImage, so
        // copies taken earlier keep their pixels.
        auto* row = reinterpret_cast<QRgb*>(picture_->scanLine(y));
        if (mix == PenMix::Copy) {
            std::fill(row + left, row + right + 1, colour);
        } else {
            // Mixing twice with the same colour gives the pixel back: blue 0xff0000ff turns
            // 0xff123456 into 0xffedcb56 and then back. The alpha byte is forced because the
            // picture stays opaque.
            for (int x = left; x <= right; ++x)
                row[x] = ~(colour ^ row[x]) | 0xff000000u;
        }
    }
    return clipped;
}

QRegion Canvas::dashedOutline(const QRect& area, QRgb colour)
{
    // Dash, dot, dot: the runs of set and unset pixels along the outline, clockwise from the
    // top-left corner.
    static constexpr std::array<int, 6> Runs = {6, 2, 1, 2, 1, 2};
    std::size_t run = 0;
    int left = Runs[0];
    const QRect bounds = picture_->rect();
    const auto step = [&](int x, int y) {
        // Pixels outside the picture are skipped but still use up the pattern, so the dashes
        // depend on `area` alone and a second call hits the same pixels.
        if (run % 2 == 0 && bounds.contains(x, y)) {
            auto* pixel = reinterpret_cast<QRgb*>(picture_->scanLine(y)) + x;
            *pixel = mix == PenMix::Copy ? colour : (~(colour ^ *pixel) | 0xff000000u);
        }
        if (--left == 0) {
            run = (run + 1) % Runs.size();
            left = Runs[run];
        }
    };
    const int l = area.left(), t = area.top(), r = area.right(), b = area.bottom();
    for (int x = l; x <= r; ++x)
        step(x, t);
    for (int y = t + 1; y <= b; ++y)
        step(r, y);
    // The four loops share no corner, and these two checks keep an outline one pixel high or wide
    // from being walked back over itself.
    if (b > t) {
        for (int x = r - 1; x >= l; --x)
            step(x, b);
    }
    if (r > l) {
        for (int y = b - 1; y > t; --y)
            step(l, y);
    }
    QRegion changed;
    changed += QRect(l, t, area.width(), 1);
    changed += QRect(l, b, area.width(), 1);
    changed += QRect(l, t, 1, area.height());
    changed += QRect(r, t, 1, area.height());
    return changed.intersected(bounds);
}

QRegion Canvas::rectangle(QPoint a, QPoint b)
{
    if (!picture_ || a.x() == b.x() || a.y() == b.y())
        return {};
    // The path runs along the pixels from the smaller corner to one short of the larger.
    const QRect path(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                     QPoint(std::max(a.x(), b.x()) - 1, std::max(a.y(), b.y()) - 1));
    const QRgb pen = opaque(penColor);
    const int width = std::max(1, penWidth);
    const int out = outsideOf(width);
    const int in = width - 1 - out;
    // For corners (10, 10) and (20, 20) the path covers 10 to 19. A pen of width 2 then makes
    // `outer` 9 to 20 and `inner` 11 to 18, leaving a band two pixels wide on each side.
    const QRect outer = path.adjusted(-out, -out, out, out);

    if (brushSolid) {
        // The pen and the brush share the colour: the figure is one block, mixed once.
        if (opaque(brushColor) == pen)
            return fill(outer, pen);
        const QRect inner = path.adjusted(in + 1, in + 1, -in - 1, -in - 1);
        QRegion changed;
        if (!inner.isEmpty())
            changed += fill(inner, opaque(brushColor));
        // The band and the inside do not overlap, so no pixel is mixed with both colours. An empty
        // `inner` takes nothing away and the pen covers the whole figure.
        const QRegion band = QRegion(outer) - QRegion(inner);
        for (const QRect& r : band)
            changed += fill(r, pen);
        return changed;
    }
    if (penStyle == PenStyle::DashDotDot && width == 1)
        return dashedOutline(path, pen);
    const QRect inner = path.adjusted(in + 1, in + 1, -in - 1, -in - 1);
    const QRegion band = inner.isEmpty() ? QRegion(outer) : QRegion(outer) - QRegion(inner);
    QRegion changed;
    for (const QRect& r : band)
        changed += fill(r, pen);
    return changed;
}

QRegion Canvas::strokeLines(const QList<QLine>& lines)
{
    if (!picture_ || lines.isEmpty())
        return {};
    QPainterPath path;
    for (const QLine& line : lines) {
        path.moveTo(line.p1());
        path.lineTo(line.p2());
    }
    QPainter painter(picture_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (mix == PenMix::NotXor)
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    QPen pen(QColor::fromRgb(opaque(penColor)), std::max(1, penWidth), Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    // The stroke as one outline filled once, so a pixel that two lines share is mixed once.
    QPainterPathStroker stroker(pen);
    QPainterPath outline = stroker.createStroke(path);
    // With the default odd-even rule, places where two strokes overlap could come out as holes.
    outline.setFillRule(Qt::WindingFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pen.color());
    painter.drawPath(outline);
    return QRegion(boundsOfLines(lines, penWidth)).intersected(picture_->rect());
}

QRegion Canvas::lineTo(QPoint to)
{
    const QPoint from = position;
    // The position moves even when nothing is drawn, so the next segment starts here.
    position = to;
    if (from == to)
        return {};
    return strokeLines({QLine(from, to)});
}

QRegion Canvas::lines(const QList<QLine>& lines)
{
    return strokeLines(lines);
}

QRegion DrawArrow(Canvas& canvas, int x1, int y1, int x2, int y2, int headAngle, int headLength)
{
    const auto ends = arrowHeadEnds(x1, y1, x2, y2, headAngle, headLength);
    if (!ends)
        return {};
    const QPoint tip(x2, y2);
    // Leaves the current position at the tip; an arrow of no length leaves it where it was.
    canvas.moveTo(tip);
    return canvas.lines(
        {QLine(QPoint(x1, y1), tip), QLine(tip, ends->first), QLine(tip, ends->second)});
}
