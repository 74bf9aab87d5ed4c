/*
 * Checks the arithmetic and drawing behind a screen capture, mostly with tables of worked numbers.
 * A selection goes from the drawn corners through normaliseSelection and reachPictureEdges to
 * cropPicture, and the crop's size then sets the editor's size; each step is tested by itself.
 * Arrow heads, text positions and Canvas figures are checked as whole pixel coordinates or as
 * changed pixels. The crop and NOT-XOR tests share a generated noise picture, where a misplaced or
 * unrestored pixel shows up.
 */
#include "capture/ArrowGeometry.h"
#include "capture/Canvas.h"
#include "capture/Selection.h"
#include "capture/TextLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace capture_geometry_test {

// A linear congruential generator with a fixed seed, so each run gets the same picture. The
// unsigned state wraps at 32 bits by design. Its upper 24 bits become the colour, and the mask
// sets the alpha byte to opaque.
QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

// The pixels in which two pictures differ.
QRegion differences(const QImage& a, const QImage& b)
{
    // Both pictures must have the same size: the loops follow `a` alone. A region rather than a
    // count lets the caller subtract the area a figure reported.
    QRegion region;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                region += QRect(x, y, 1, 1);
        }
    }
    return region;
}

TEST(ArrowGeometry, HeadEndsOfTheWorkedExamples)
{
    struct Case
    {
        int x1, y1, x2, y2;
        QPoint first, second;
    };
    // For the tip (100, 0) the ends lie 15 back and 5 to either side, a stroke of about 15.8
    // pixels for the requested 16. Which end comes first matters, as the two are compared
    // separately.
    const Case cases[] = {
        {0, 0, 100, 0, {85, 5}, {85, -5}},
        {50, 100, 50, 0, {55, 15}, {45, 15}},
        {0, 0, 100, 100, {85, 93}, {93, 85}},
    };
    for (const Case& c : cases) {
        const auto ends = arrowHeadEnds(c.x1, c.y1, c.x2, c.y2, 20, 16);
        ASSERT_TRUE(ends.has_value());
        EXPECT_EQ(ends->first, c.first) << c.x2 << "," << c.y2;
        EXPECT_EQ(ends->second, c.second) << c.x2 << "," << c.y2;
    }
}

TEST(ArrowGeometry, StrokesKeepTheirLengthAndPointBackFromTheTip)
{
    // With both points equal the shaft has no direction, so there is no head to return.
    EXPECT_FALSE(arrowHeadEnds(7, 7, 7, 7, 20, 16).has_value());
    // A shaft of 3 pixels, shorter than the head, in each quadrant.
    for (const QPoint to : {QPoint(3, 0), QPoint(-3, 0), QPoint(0, 3), QPoint(2, -2)}) {
        const auto ends = arrowHeadEnds(0, 0, to.x(), to.y(), 20, 16);
        ASSERT_TRUE(ends.has_value());
        for (const QPoint end : {ends->first, ends->second}) {
            const QPoint d = end - to;
            const double length = std::hypot(d.x(), d.y());
            // The ends are whole pixels, so the length can only be close to 16: the diagonal
            // example above, 15 and 7 from its tip, gives 16.55.
            EXPECT_NEAR(length, 16.0, 0.75);
            // Back from the tip: against the shaft's direction.
            EXPECT_LT(d.x() * to.x() + d.y() * to.y(), 0);
        }
    }
}

TEST(Selection, NormalisesWithTheReleasePoint)
{
    struct Case
    {
        SelectionCorners drawn;
        QPoint release;
        SelectionCorners expected;
    };
    const Case cases[] = {
        {{10, 20, 99, 99}, {50, 70}, {10, 20, 50, 70}}, // the release, not the last corner
        {{50, 70, 10, 20}, {10, 20}, {10, 20, 50, 70}}, // up and to the left
        {{50, 20, 10, 70}, {10, 70}, {10, 20, 50, 70}}, // down and to the left
        {{30, 30, 30, 30}, {30, 30}, {30, 30, 30, 30}}, // a click
    };
    for (const Case& c : cases) {
        const SelectionCorners n = normaliseSelection(c.drawn, c.release.x(), c.release.y());
        // QRect keeps the two points as given and does not sort them, so corners left in the wrong
        // order fail the comparison.
        EXPECT_EQ(
            QRect(QPoint(n.x1, n.y1), QPoint(n.x2, n.y2)),
            QRect(QPoint(c.expected.x1, c.expected.y1), QPoint(c.expected.x2, c.expected.y2)));
    }
    // Both sides need at least 20, measured as the difference of the corners; one side of 19 is
    // enough to refuse, however long the other is.
    EXPECT_TRUE(selectionLargeEnough({0, 0, 20, 20}));
    EXPECT_FALSE(selectionLargeEnough({0, 0, 19, 100}));
    EXPECT_FALSE(selectionLargeEnough({0, 0, 100, 19}));
    EXPECT_FALSE(selectionLargeEnough({5, 5, 5, 5}));
}

TEST(Selection, ACornerOnTheLastPixelReachesThePictureEdge)
{
    struct Case
    {
        const char* name;
        SelectionCorners normalised, expected;
    };
    // The second corner is exclusive, so a full width needs x2 = 1920, while the last pixel a drag
    // can touch is 1919. A corner on that pixel therefore moves out by one, 1918 stays, and
    // corners outside are clamped: 2500 becomes 1920 and -300 becomes 0.
    const QSize picture(1920, 1080);
    const Case cases[] = {
        {"corner to corner", {0, 0, 1919, 1079}, {0, 0, 1920, 1080}},
        {"to the right edge only", {100, 200, 1919, 700}, {100, 200, 1920, 700}},
        {"to the bottom edge only", {100, 200, 800, 1079}, {100, 200, 800, 1080}},
        {"one short of the edge", {100, 200, 1918, 1078}, {100, 200, 1918, 1078}},
        {"inside", {40, 30, 140, 90}, {40, 30, 140, 90}},
        {"a click on the last pixel", {1919, 1079, 1919, 1079}, {1919, 1079, 1920, 1080}},
        {"dragged onto a screen to the right", {1800, 900, 2500, 1400}, {1800, 900, 1920, 1080}},
        {"dragged onto a screen to the left", {-300, -20, 100, 50}, {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SelectionCorners n = reachPictureEdges(c.normalised, picture);
        EXPECT_EQ(
            QRect(QPoint(n.x1, n.y1), QPoint(n.x2, n.y2)),
            QRect(QPoint(c.expected.x1, c.expected.y1), QPoint(c.expected.x2, c.expected.y2)));
    }
    // The whole screen by a drag to its last pixel: exactly its size.
    const SelectionCorners whole = reachPictureEdges({0, 0, 1919, 1079}, picture);
    EXPECT_EQ(QSize(whole.width(), whole.height()), picture);
}

TEST(Selection, CropHoldsTheSelectedPixelsAndReadsNothingOutside)
{
    const QImage screen = noise({300, 200});
    const QImage crop = cropPicture(screen, {40, 30, 140, 90});
    EXPECT_EQ(crop, screen.copy(40, 30, 100, 60));
    // A selection dragged past the picture (another monitor): the outside part is black.
    const QImage past = cropPicture(screen, {250, 150, 350, 230});
    ASSERT_EQ(past.size(), QSize(100, 80));
    EXPECT_EQ(past.copy(0, 0, 50, 50), screen.copy(250, 150, 50, 50));
    // Crop pixel (60, 10) is (310, 160) on the screen, right of its 300 columns; (10, 60) is (260,
    // 210), below its 200 rows.
    EXPECT_EQ(past.pixel(60, 10), qRgb(0, 0, 0));
    EXPECT_EQ(past.pixel(10, 60), qRgb(0, 0, 0));
}

TEST(Selection, EditorFrameSizeRule)
{
    struct Case
    {
        QSize crop, layout, frame;
    };
    // The rows sit on both sides of each step. A crop up to 618 wide gets a layout of 620, from
    // 619 on its width plus 20; up to 214 high gives 275, from 215 on its height plus 70. The
    // frame is the layout widened to at least 650.
    const Case cases[] = {
        {{618, 300}, {620, 370}, {650, 370}}, {{619, 300}, {639, 370}, {650, 370}},
        {{700, 300}, {720, 370}, {720, 370}}, {{700, 214}, {720, 275}, {720, 275}},
        {{700, 215}, {720, 285}, {720, 285}}, {{100, 50}, {620, 275}, {650, 275}},
        {{20, 20}, {620, 275}, {650, 275}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editorLayoutSize(c.crop.width(), c.crop.height()), c.layout);
        EXPECT_EQ(editorFrameSize(c.crop.width(), c.crop.height()), c.frame);
    }
}

TEST(TextLayout, PositionsOfBoxAndLines)
{
    // Pixels times 72 over the resolution, rounded to the nearest: 16 at 120 gives 9.6, so 10, and
    // 11 at 96 gives 8.25, so 8.
    EXPECT_EQ(fontPoints(16, 96), 12);
    EXPECT_EQ(fontPoints(16, 120), 10);
    EXPECT_EQ(fontPoints(11, 96), 8);
    // The worked example: a press at (100, 100), unscrolled.
    const QPoint box = textBoxPosition({100, 100}, {0, 0});
    EXPECT_EQ(box, QPoint(95, 90));
    // The box sits 5 left of and 10 above the press. A line starts 4 right of the box, and each
    // further line is twice the point size lower: 90 + 2 * 12 = 114.
    EXPECT_EQ(committedLinePosition(box, {0, 0}, 0, 12), QPoint(99, 90));
    EXPECT_EQ(committedLinePosition(box, {0, 0}, 1, 12), QPoint(99, 114));
    // Scrolled by (30, 50): the picture lies at (-30, -50) in the area.
    const QPoint scrolledBox = textBoxPosition({100, 100}, {-30, -50});
    EXPECT_EQ(scrolledBox, QPoint(65, 40));
    // Taking the scroll offset off again leads back to the same picture position as unscrolled: 65
    // + 30 + 4 = 99 and 40 + 50 + 24 = 114.
    EXPECT_EQ(committedLinePosition(scrolledBox, {-30, -50}, 1, 12), QPoint(99, 114));
}

TEST(TextLayout, ShownLinesFollowTypedBreaksAndWrapping)
{
    QTextDocument document;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(16);
    font.setBold(true);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setPlainText(QStringLiteral("first\nsecond line that is long enough to wrap\n"));
    document.setTextWidth(150);
    document.documentLayout()->documentSize(); // laid out, as a shown box is
    const QStringList lines = shownLines(document);
    // Only a minimum, since the wrapping points depend on the font found on the system.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("first"));
    // Joining with one blank restores the sentence only if each wrapped line comes back without
    // the blank it was broken at.
    EXPECT_EQ(lines.mid(1).join(QLatin1Char(' ')),
              QStringLiteral("second line that is long enough to wrap"));
    EXPECT_FALSE(lines.last().isEmpty()); // the empty last line does not count
}

// Every figure, drawn twice in NOT-XOR, gives every pixel back; the first drawing changes
// pixels only inside the region it reports.
TEST(Canvas, NotXorFiguresUndoThemselvesAndReportWhatTheyChanged)
{
    const QImage original = noise({120, 90});
    struct Case
    {
        const char* name;
        std::function<QRegion(Canvas&)> draw;
    };
    // Sets the whole pen and brush state on every call, because the second drawing must repeat the
    // first exactly to cancel it. NOT-XOR stores the inverse of pen XOR pixel: a pen byte of 0
    // turns 0x5A into 0xA5 and back, and 255 leaves it alone. This blue thus inverts red and green
    // only, so each pixel it touches changes.
    const auto setup = [](Canvas& c, int width, PenStyle style, bool solid) {
        c.penWidth = width;
        c.penStyle = style;
        c.penColor = QColor(0, 0, 255);
        c.brushSolid = solid;
        c.brushColor = QColor(0, 0, 255);
        c.mix = PenMix::NotXor;
    };
    const Case cases[] = {
        {"rubber band",
         [&](Canvas& c) {
             setup(c, 1, PenStyle::DashDotDot, false);
             return c.rectangle({70, 60}, {10, 5});
         }},
        {"line",
         [&](Canvas& c) {
             setup(c, 2, PenStyle::Solid, false);
             c.moveTo({5, 80});
             return c.lineTo({110, 3});
         }},
        {"arrow",
         [&](Canvas& c) {
             setup(c, 2, PenStyle::Solid, false);
             return DrawArrow(c, 10, 10, 100, 70, 20, 16);
         }},
        {"rectangle",
         [&](Canvas& c) {
             setup(c, 2, PenStyle::Solid, false);
             return c.rectangle({20, 15}, {90, 70});
         }},
        {"filled rectangle",
         [&](Canvas& c) {
             setup(c, 2, PenStyle::Solid, true);
             return c.rectangle({90, 70}, {20, 15});
         }},
        {"past the edge",
         [&](Canvas& c) {
             setup(c, 2, PenStyle::Solid, true);
             return c.rectangle({100, 80}, {160, 140});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy shares its data until the first write, when QImage detaches it, so `original`
        // stays intact for both comparisons.
        QImage picture = original;
        Canvas canvas(&picture);
        const QRegion reported = c.draw(canvas);
        const QRegion changed = differences(original, picture);
        EXPECT_FALSE(changed.isEmpty());
        // The report may be larger than the change but never smaller.
        EXPECT_TRUE((changed - reported).isEmpty());
        c.draw(canvas);
        EXPECT_EQ(picture, original);
    }
}

TEST(Canvas, RectangleGeometryAndCopyMode)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::white);
    Canvas canvas(&picture);
    canvas.penColor = Qt::red;
    canvas.penWidth = 1;
    // From the smaller corner up to one short of the larger, either order of corners.
    canvas.rectangle({30, 20}, {10, 5});
    // The mix is left at its default here, and the pen's red must arrive unmixed. Columns 10 to 29
    // and rows 5 to 19 are covered, so (29, 19) is the last corner painted and (30, 20) stays
    // white.
    EXPECT_EQ(picture.pixel(10, 5), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(29, 19), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(30, 20), qRgb(255, 255, 255));
    EXPECT_EQ(picture.pixel(20, 12), qRgb(255, 255, 255)); // an outline only
    // No size in one direction draws nothing.
    const QImage before = picture;
    EXPECT_TRUE(canvas.rectangle({5, 5}, {5, 25}).isEmpty());
    EXPECT_EQ(picture, before);
    // The same rectangle again, now with a solid brush: (20, 12), white under the outline alone,
    // has to turn red.
    canvas.brushSolid = true;
    canvas.brushColor = Qt::red;
    canvas.rectangle({30, 20}, {10, 5});
    EXPECT_EQ(picture.pixel(20, 12), qRgb(255, 0, 0));
}

} // namespace capture_geometry_test
