#pragma once

#include <QPoint>
#include <QStringList>

class QTextDocument;

// The lines of a text box as the box shows them: broken where the user typed a line break and
// where the box wraps; an empty last line does not count.
QStringList shownLines(const QTextDocument& document);

// A font's size in points: character height in pixels x 72 / pixels per inch, rounded.
int fontPoints(int pixelHeight, int pixelsPerInch);

// Where line `index` of a committed text box is drawn in the picture. Box and picture are
// placed in the same scrolled area, so their difference is the box's place over the picture.
QPoint committedLinePosition(QPoint boxInArea, QPoint pictureInArea, int index, int points);

// Where the text box opens for a press at `press` (picture pixels): 5 left and 10 above.
QPoint textBoxPosition(QPoint press, QPoint pictureInArea);
