/*
 * Helpers for a text box laid over a picture: where it opens, which lines it shows, and where each
 * line lands when drawn into the picture. They keep no state, and the two position functions must
 * agree on the picture's offset within the scrolled area.
 */
#include "capture/TextLayout.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

QStringList shownLines(const QTextDocument& document)
{
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() == 0) {
            lines << text;
            continue;
        }
        // A line followed by another in its block loses its trailing spaces; spaces typed at the
        // end of the block stay.
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Wrapped lines keep their trailing spaces in the layout; the box shows none.
            QString shown = text.mid(line.textStart(), line.textLength());
            while (i + 1 < layout->lineCount() && shown.endsWith(QLatin1Char(' ')))
                shown.chop(1);
            lines << shown;
        }
    }
    // Drops one empty line at most: "a" followed by two line breaks gives "a" and "". An empty
    // document gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

int fontPoints(int pixelHeight, int pixelsPerInch)
{
    if (pixelsPerInch <= 0)
        return 0;
    return static_cast<int>(std::lround(pixelHeight * 72.0 / pixelsPerInch));
}

QPoint committedLinePosition(QPoint boxInArea, QPoint pictureInArea, int index, int points)
{
    return {boxInArea.x() - pictureInArea.x() + 4,
            boxInArea.y() - pictureInArea.y() + index * 2 * points};
}

QPoint textBoxPosition(QPoint press, QPoint pictureInArea)
{
    return {press.x() + pictureInArea.x() - 5, press.y() + pictureInArea.y() - 10};
}
