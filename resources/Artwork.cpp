#include "resources/Artwork.h"

#include <QPixmap>

QIcon mainIcon()
{
    QPixmap p(16, 16);
    p.fill(Qt::blue);
    return QIcon(p);
}
QList<QIcon> busyFrames()
{
    QList<QIcon> frames;
    for (int i = 0; i < 5; ++i)
        frames << mainIcon();
    return frames;
}
QCursor penCursor() { return QCursor(Qt::CrossCursor); }
