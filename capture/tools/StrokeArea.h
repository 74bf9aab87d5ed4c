#pragma once

#include <QLine>
#include <QList>
#include <QRegion>

// The pixels a pen of `width` may touch along `lines`, in short pieces along each line: a long
// diagonal keeps a narrow band, not its whole bounding box, for the undo to hold.
QRegion strokeArea(const QList<QLine>& lines, int width);
