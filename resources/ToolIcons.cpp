#include "resources/Artwork.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

constexpr QRgb Ink = 0xff202428;
constexpr QRgb Wood = 0xffe8b04a;
constexpr QRgb WoodDark = 0xffa8741c;
constexpr QRgb Lead = 0xff505860;
constexpr QRgb Accent = 0xff2f6fd0;
constexpr QRgb Fill = 0xff5b9bf0;

// Every picture is drawn on a 16-unit grid with whole pixels only, once per scale: each unit is
// `s` x `s` device pixels, so both sizes are crisp.
class Grid
{
public:
    Grid(QImage& image, int s) : painter_(&image), s_(s) {}
    void box(int x, int y, int w, int h, QRgb colour)
    {
        painter_.fillRect(QRect(x * s_, y * s_, w * s_, h * s_), QColor::fromRgba(colour));
    }
    void dot(int x, int y, QRgb colour) { box(x, y, 1, 1, colour); }
    // A line of unit dots from (x1, y1) to (x2, y2), stepped along its longer direction.
    void run(int x1, int y1, int x2, int y2, QRgb colour)
    {
        const int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
        for (int i = 0; i <= steps; ++i) {
            const double t = steps ? double(i) / steps : 0.0;
            dot(x1 + static_cast<int>(std::lround((x2 - x1) * t)),
                y1 + static_cast<int>(std::lround((y2 - y1) * t)), colour);
        }
    }

    int scale() const { return s_; }

private:
    QPainter painter_;
    int s_;
};

void pencil(Grid& g)
{
    // Diagonal from the top right to the tip at the lower left.
    for (int i = 0; i < 9; ++i) {
        g.dot(12 - i, 2 + i, WoodDark);
        g.dot(13 - i, 2 + i, Wood);
        g.dot(13 - i, 3 + i, Wood);
        g.dot(14 - i, 3 + i, WoodDark);
    }
    g.box(12, 1, 2, 1, Ink);
    g.box(14, 2, 1, 2, Ink);
    g.dot(3, 11, Wood);
    g.dot(4, 12, Wood);
    g.dot(2, 12, Lead);
    g.dot(3, 12, Lead);
    g.dot(3, 13, Lead);
    g.dot(1, 14, Ink);
    g.dot(2, 13, Ink);
}

void filledRectangle(Grid& g)
{
    g.box(2, 3, 12, 10, Ink);
    g.box(3, 4, 10, 8, Fill);
}

void line(Grid& g)
{
    g.run(2, 13, 13, 2, Ink);
    g.run(3, 13, 13, 3, Ink);
}

void rectangle(Grid& g)
{
    g.box(2, 3, 12, 1, Ink);
    g.box(2, 12, 12, 1, Ink);
    g.box(2, 3, 1, 10, Ink);
    g.box(13, 3, 1, 10, Ink);
}

void text(Grid& g)
{
    // A serif capital A.
    g.run(7, 2, 3, 12, Ink);
    g.run(8, 2, 12, 12, Ink);
    g.run(7, 3, 4, 11, Ink);
    g.run(8, 3, 11, 11, Ink);
    g.box(7, 2, 2, 1, Ink);
    g.box(5, 9, 6, 1, Ink);
    g.box(2, 13, 4, 1, Ink);
    g.box(10, 13, 4, 1, Ink);
}

void arrow(Grid& g)
{
    g.run(2, 13, 12, 3, Accent);
    g.run(3, 13, 12, 4, Accent);
    g.box(7, 2, 7, 2, Accent);
    g.box(12, 2, 2, 7, Accent);
}

void undo(Grid& g)
{
    // A hook bending back to the left, its head at the top left.
    g.box(5, 5, 6, 2, Accent);
    g.box(11, 6, 2, 1, Accent);
    g.box(12, 7, 2, 5, Accent);
    g.box(11, 12, 2, 1, Accent);
    g.box(6, 12, 6, 2, Accent);
    g.run(5, 2, 2, 5, Accent);
    g.run(2, 6, 5, 9, Accent);
    g.box(3, 5, 2, 2, Accent);
}

void redo(Grid& g)
{
    // The undo's hook mirrored.
    g.box(5, 5, 6, 2, Accent);
    g.box(3, 6, 2, 1, Accent);
    g.box(2, 7, 2, 5, Accent);
    g.box(3, 12, 2, 1, Accent);
    g.box(4, 12, 6, 2, Accent);
    g.run(10, 2, 13, 5, Accent);
    g.run(13, 6, 10, 9, Accent);
    g.box(11, 5, 2, 2, Accent);
}

void pixelateIcon(Grid& g)
{
    // A chequer of flat blocks in a frame.
    g.box(2, 2, 12, 12, Ink);
    for (int by = 0; by < 3; ++by)
        for (int bx = 0; bx < 3; ++bx)
            g.box(3 + bx * 10 / 3 + (bx > 0), 3 + by * 10 / 3 + (by > 0), 3, 3,
                  (bx + by) % 2 ? Fill : 0xffd8dde4);
}

void highlighterIcon(Grid& g)
{
    constexpr QRgb Marker = 0xfff2d21c;
    constexpr QRgb MarkerDark = 0xffb89a08;
    // The marker diagonal, its chisel tip at the lower left over a yellow band.
    g.box(1, 13, 9, 2, Marker);
    for (int i = 0; i < 7; ++i) {
        g.dot(11 - i, 3 + i, MarkerDark);
        g.dot(12 - i, 3 + i, Marker);
        g.dot(12 - i, 4 + i, Marker);
        g.dot(13 - i, 4 + i, MarkerDark);
    }
    g.box(12, 2, 2, 1, Ink);
    g.box(14, 3, 1, 2, Ink);
    g.box(4, 10, 2, 2, Ink);
    g.dot(3, 12, Ink);
}

void numbersIcon(Grid& g)
{
    // A filled disc with the digit 1.
    g.box(5, 1, 6, 14, Accent);
    g.box(3, 2, 10, 12, Accent);
    g.box(2, 3, 12, 10, Accent);
    g.box(1, 5, 14, 6, Accent);
    g.box(7, 4, 2, 8, 0xffffffff);
    g.box(6, 5, 1, 1, 0xffffffff);
    g.box(6, 11, 4, 1, 0xffffffff);
}

void width(Grid& g, int units)
{
    g.box(2, 8 - units / 2, 12, units, Ink);
}

void copyIcon(Grid& g)
{
    // Two sheets, the front one over the back one.
    g.box(1, 1, 9, 10, Ink);
    g.box(2, 2, 7, 8, 0xffffffff);
    g.box(6, 5, 9, 10, Ink);
    g.box(7, 6, 7, 8, 0xffffffff);
    g.box(8, 8, 5, 1, Lead);
    g.box(8, 10, 5, 1, Lead);
    g.box(8, 12, 3, 1, Lead);
}

void saveIcon(Grid& g)
{
    // A diskette.
    g.box(1, 1, 14, 14, Ink);
    g.box(2, 2, 12, 12, Accent);
    g.box(4, 2, 8, 5, 0xffffffff);
    g.box(9, 3, 2, 3, Ink);
    g.box(4, 9, 8, 5, 0xffd8dde4);
}

QIcon drawn(const std::function<void(Grid&)>& draw)
{
    QIcon icon;
    for (const int s : {1, 2}) {
        QImage image(16 * s, 16 * s, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            Grid grid(image, s);
            draw(grid);
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(s);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QList<QIcon> toolIcons()
{
    return {drawn(pencil), drawn(filledRectangle), drawn(line), drawn(rectangle), drawn(text),
            drawn(arrow)};
}

QList<QIcon> moreToolIcons()
{
    return {drawn(undo),
            drawn(redo),
            drawn(pixelateIcon),
            drawn(highlighterIcon),
            drawn(numbersIcon),
            drawn([](Grid& g) { width(g, 1); }),
            drawn([](Grid& g) { width(g, 2); }),
            drawn([](Grid& g) { width(g, 4); }),
            drawn(copyIcon),
            drawn(saveIcon)};
}
