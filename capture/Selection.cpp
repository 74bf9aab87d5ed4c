/*
 * Turns a drag on the overlay into a cropped picture and an editor size; the corners must be put
 * in order first, because the edge rule and the size test take x2 and y2 as the far corner.
 */
#include "capture/Selection.h"

#include <QPainter>

#include <algorithm>

SelectionCorners normaliseSelection(SelectionCorners s, int releaseX, int releaseY)
{
    // The incoming x2 is dropped: press 300, release 100 gives 100 to 300.
    if (s.x1 >= releaseX) {
        s.x2 = s.x1;
        s.x1 = releaseX;
    } else {
        s.x2 = releaseX;
    }
    if (s.y1 >= releaseY) {
        s.y2 = s.y1;
        s.y1 = releaseY;
    } else {
        s.y2 = releaseY;
    }
    return s;
}

SelectionCorners reachPictureEdges(SelectionCorners s, QSize picture)
{
    const auto edge = [](int& low, int& high, int size) {
        if (size <= 0)
            return;
        low = std::clamp(low, 0, size);
        high = std::clamp(high, 0, size);
        // The far corner is exclusive: in a picture 1920 wide, 1919 becomes 1920.
        if (high == size - 1)
            high = size;
    };
    edge(s.x1, s.x2, picture.width());
    edge(s.y1, s.y2, picture.height());
    return s;
}

bool selectionLargeEnough(const SelectionCorners& s)
{
    return s.width() >= MinimumSelection && s.height() >= MinimumSelection;
}

QImage cropPicture(const QImage& picture, const SelectionCorners& s)
{
    const QRect wanted(s.x1, s.y1, s.width(), s.height());
    const QRect inside = wanted.intersected(picture.rect());
    if (inside == wanted)
        return picture.copy(wanted);
    QImage crop(wanted.size(), QImage::Format_RGB32);
    crop.fill(Qt::black);
    if (!inside.isEmpty()) {
        QPainter painter(&crop);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // A selection starting at x = -10 is drawn from column 10, leaving columns 0 to 9 black.
        painter.drawImage(inside.topLeft() - wanted.topLeft(), picture, inside);
    }
    return crop;
}

QSize editorLayoutSize(int w, int h)
{
    return {w >= 619 ? w + 20 : 620, h >= 215 ? h + 70 : 275};
}

QSize editorFrameSize(int w, int h)
{
    const QSize laid = editorLayoutSize(w, h);
    // A 100 x 100 crop lays out as 620 x 275; the tracking minimum widens it to 650.
    return {std::max({laid.width(), EditorMinimumTracking.width(), EditorConstraints.width()}),
            std::max({laid.height(), EditorMinimumTracking.height(), EditorConstraints.height()})};
}
