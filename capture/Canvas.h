#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRegion>

// How a figure's pixels meet the picture: copied over it, or NOT-XOR mixed with it, so that
// drawing the same figure twice gives every pixel back.
enum class PenMix { Copy, NotXor };

enum class PenStyle { Solid, DashDotDot };

// The drawing state that belongs to one captured picture: current position, pen and brush.
// Figures go straight into the picture; each call answers the pixels it may have changed, so
// that only those are repainted.
class Canvas
{
public:
    explicit Canvas(QImage* picture = nullptr) : picture_(picture) {}
    void setPicture(QImage* picture) { picture_ = picture; }
    QImage* picture() const { return picture_; }

    QColor penColor = Qt::black;
    int penWidth = 1;
    PenStyle penStyle = PenStyle::Solid;
    PenMix mix = PenMix::Copy;
    bool brushSolid = false;
    QColor brushColor = Qt::white;
    QPoint position;

    void moveTo(QPoint to) { position = to; }
    // A line from the current position to `to`, which becomes the current position.
    QRegion lineTo(QPoint to);
    // The rectangle primitive with the corners `a` and `b` (either order): the outline with the
    // pen along the pixels from the smaller corner up to one short of the larger, filled with
    // the brush when it is solid. No size in one direction draws nothing.
    QRegion rectangle(QPoint a, QPoint b);
    // Several lines as one figure: a pixel that two of them share is mixed once.
    QRegion lines(const QList<QLine>& lines);

private:
    QRegion fill(const QRect& area, QRgb colour);
    QRegion dashedOutline(const QRect& area, QRgb colour);
    QRegion strokeLines(const QList<QLine>& lines);

    QImage* picture_;
};

// An open arrow from (x1, y1) to (x2, y2) with its head at (x2, y2): the shaft and two strokes
// of `headLength` at `headAngle` degrees. Draws nothing from a point to itself.
QRegion DrawArrow(Canvas& canvas, int x1, int y1, int x2, int y2, int headAngle, int headLength);
