#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

// The highlighter's colour multiplied onto the picture: text under it stays readable, and
// white turns into the marker's colour.
QRgb multiplied(QRgb picture, QRgb marker);

// One highlighter stroke on a picture: each pixel it covers is multiplied once, however often
// the stroke passes over it.
class HighlighterStroke
{
public:
    HighlighterStroke() = default;
    HighlighterStroke(QImage* picture, QRgb colour, int width);

    // The pixels a segment from `a` to `b` may touch.
    QRect segmentArea(QPoint a, QPoint b) const;
    // Marks the segment; gives the pixels changed.
    QRegion segment(QPoint a, QPoint b);
    // Forgets which pixels were marked (their old values were put back).
    void forget();
    bool active() const { return picture_ != nullptr; }
    void end() { *this = HighlighterStroke(); }

private:
    QImage* picture_ = nullptr;
    QRgb colour_ = 0;
    int width_ = 1;
    QImage marked_; // the stroke's pixels so far, one byte each; made at the first segment
};
