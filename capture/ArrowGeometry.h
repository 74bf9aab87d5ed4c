#pragma once

#include <QPoint>

#include <optional>
#include <utility>

// The far ends of an open arrow head's two strokes at (x2, y2) for a shaft from (x1, y1):
// each stroke makes `headAngle` degrees with the shaft and is `headLength` pixels long, whatever
// the shaft's length. Computed in single precision, rounded half to even. None for a shaft of
// no length.
std::optional<std::pair<QPoint, QPoint>> arrowHeadEnds(int x1, int y1, int x2, int y2,
                                                       int headAngle, int headLength);
