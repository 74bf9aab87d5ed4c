#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>

// The side of the pixelation's square blocks for an area: at least 12 pixels and at least a
// tenth of the area's shorter side, so that text under it cannot be read back.
int pixelBlockSize(const QRect& area);

// Replaces `area` of `picture` by flat blocks of `pixelBlockSize`, laid from the area's top
// left corner. Each block takes its pixels' mean colour, moved off any colour the block held
// before: no pixel of the area keeps its own value. Gives the pixels changed.
QRegion pixelate(QImage& picture, const QRect& area);
