/*
 * Covers each line with a chain of small rectangles, widened by the pen's margin, and unites them
 * into one region.
 */
#include "capture/tools/StrokeArea.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int PieceLength = 16;

} // namespace

QRegion strokeArea(const QList<QLine>& lines, int width)
{
    const int margin = std::max(1, width) + 1;
    QRegion area;
    for (const QLine& line : lines) {
        const int dx = line.dx();
        const int dy = line.dy();
        const int length = std::max(std::abs(dx), std::abs(dy));
        // At least one piece, so that a line without length still gives a square. From (0, 0) to
        // (100, 40), 115 / 16 gives 7 pieces, the first ending at (14, 5).
        const int pieces = std::max(1, (length + PieceLength - 1) / PieceLength);
        QPoint from = line.p1();
        // Each end is reckoned from the line's start, so rounding does not add up and the last
        // piece ends exactly on the line's end.
        for (int i = 1; i <= pieces; ++i) {
            // Whole-pixel ends, each piece overlapping the next at its end point.
            const QPoint to(line.x1() + static_cast<int>(static_cast<long long>(dx) * i / pieces),
                            line.y1() + static_cast<int>(static_cast<long long>(dy) * i / pieces));
            area += QRect(from, to).normalized().adjusted(-margin, -margin, margin + 1, margin + 1);
            from = to;
        }
    }
    return area;
}
