#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

// The selection of the capture overlay: corners in picture pixels, (x1, y1) the press point.
struct SelectionCorners
{
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
};

// Normalises with the release point: the release, not the last corner drawn, is the far corner.
SelectionCorners normaliseSelection(SelectionCorners s, int releaseX, int releaseY);

// The selection kept inside the picture: the pointer stops on the picture's last column and
// row, so a corner there stands for the picture's edge (else those pixels could never be
// selected, and the whole screen would be one pixel short each way). Corners beyond the
// picture (a pointer dragged onto another screen) come back to its edge.
SelectionCorners reachPictureEdges(SelectionCorners normalised, QSize picture);

// Smallest selection kept, in each direction.
inline constexpr int MinimumSelection = 20;
bool selectionLargeEnough(const SelectionCorners& normalised);

// The selected pixels of `picture` as a picture of their own (w x h). Parts of the selection
// that lie outside `picture` (a pointer dragged onto another monitor) are black: nothing is read
// outside the picture.
QImage cropPicture(const QImage& picture, const SelectionCorners& normalised);

// The editor's outer size for a crop of w x h: the layout rule, then the frame's limits
// (minimum tracking size 650 x 120, constraints 435 x 150).
QSize editorLayoutSize(int w, int h);
QSize editorFrameSize(int w, int h);
inline constexpr QSize EditorMinimumTracking{650, 120};
inline constexpr QSize EditorConstraints{435, 150};
