/*
 * Colours a picture along a dragged line by multiplying a marker colour into it. A stroke is a run
 * of segment() calls that share marked_, a mask of the picture's size, so that joints and
 * crossings are not multiplied twice; forget() empties the mask, and restored pixels can then be
 * marked again.
 */
#include "capture/tools/Highlighter.h"

#include <QPainter>

#include <algorithm>

// Rounded per channel: 200 under marker 128 gives 25727 / 255 = 100, and a second pass would give
// 50. The result is opaque.
QRgb multiplied(QRgb picture, QRgb marker)
{
    const auto times = [](int a, int b) { return (a * b + 127) / 255; };
    return qRgb(times(qRed(picture), qRed(marker)), times(qGreen(picture), qGreen(marker)),
                times(qBlue(picture), qBlue(marker)));
}

HighlighterStroke::HighlighterStroke(QImage* picture, QRgb colour, int width)
    : picture_(picture), colour_(colour), width_(std::max(1, width))
{
}

QRect HighlighterStroke::segmentArea(QPoint a, QPoint b) const
{
    const int margin = width_ + 1;
    return QRect(a, b).normalized().adjusted(-margin, -margin, margin, margin);
}

void HighlighterStroke::forget()
{
    if (!marked_.isNull())
        marked_.fill(0);
}

// Rows are read as QRgb, so the picture needs 32 bits a pixel, and it must keep its size during a
// stroke. The rectangle returned bounds the change; pixels in it may be untouched.
QRegion HighlighterStroke::segment(QPoint a, QPoint b)
{
    if (!picture_ || picture_->isNull())
        return {};
    const QRect area = segmentArea(a, b).intersected(picture_->rect());
    if (area.isEmpty())
        return {};
    if (marked_.isNull()) {
        marked_ = QImage(picture_->size(), QImage::Format_Grayscale8);
        marked_.fill(0);
    }
    // The segment's footprint alone, then merged into the stroke's.
    QImage footprint(area.size(), QImage::Format_Grayscale8);
    footprint.fill(0);
    {
        QPainter painter(&footprint);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.translate(-area.topLeft());
        painter.setPen(QPen(Qt::white, width_, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
        if (a == b)
            painter.drawPoint(a);
        else
            painter.drawLine(a, b);
    }
    for (int y = 0; y < area.height(); ++y) {
        const uchar* foot = footprint.constScanLine(y);
        uchar* mark = marked_.scanLine(area.top() + y) + area.left();
        auto* row = reinterpret_cast<QRgb*>(picture_->scanLine(area.top() + y)) + area.left();
        for (int x = 0; x < area.width(); ++x) {
            if (foot[x] && !mark[x]) {
                mark[x] = 1;
                row[x] = multiplied(row[x], colour_);
            }
        }
    }
    return area;
}
