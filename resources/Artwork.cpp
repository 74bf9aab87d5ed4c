#include "resources/Artwork.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Colours shared by every size. The outline is near-black so the picture holds on light panels;
// the bezel and the screen are light enough to hold on dark ones.
constexpr QRgb Outline = 0xff1b1f24;
constexpr QRgb Bezel = 0xffd3d8df;
constexpr QRgb BezelShade = 0xff9ba3ae;
constexpr QRgb ScreenTop = 0xff62a8f4;
constexpr QRgb ScreenMiddle = 0xff3483e6;
constexpr QRgb ScreenBottom = 0xff1d5cc4;
constexpr QRgb EmptyScreen = 0xff22272e;
constexpr QRgb PageBack = 0xfff8f9fb;
constexpr QRgb PageShade = 0xffc4ccd8;
constexpr QRgb Crease = 0xff8893a3;

// The 16 x 16 monitor, pixel by pixel; 's' is the screen, filled per frame.
constexpr std::array<const char*, 16> Monitor16 = {
    ".KKKKKKKKKKKKKK.", //
    "KGGGGGGGGGGGGGGK", //
    "KGssssssssssssGK", //
    "KGssssssssssssGK", //
    "KGssssssssssssGK", //
    "KGssssssssssssGK", //
    "KGssssssssssssGK", //
    "KGssssssssssssGK", //
    "KGssssssssssssGK", //
    "KGssssssssssssGK", //
    "KggggggggggggggK", //
    ".KKKKKKKKKKKKKK.", //
    "......KggK......", //
    "...KKKKggKKKK...", //
    "...KGGGGGGGGK...", //
    "...KKKKKKKKKK...", //
};
constexpr QPoint Screen16TopLeft{2, 2};
constexpr QSize Screen16Size{12, 8};

// How far the page corner is peeled in busy frames 0 to 3, in screen pixels of the 16 x 16
// picture; frame 0 is the idle picture, and frame 4 has the whole page gone.
constexpr std::array<int, 4> PeelSteps = {4, 7, 9, 11};

QRgb screenBlue(int row, int rows)
{
    // Three bands, light at the top: reads as a lit screen even at 16 px.
    if (row * 3 < rows)
        return ScreenTop;
    if (row * 3 < rows * 2)
        return ScreenMiddle;
    return ScreenBottom;
}

// One screen pixel of the 16 x 16 picture with the page corner peeled by `peel` pixels, measured
// from the screen's top-right corner (u to the left, v down). Behind the page is the empty screen;
// the peeled flap is the mirror of the missing triangle across the crease.
QRgb screenPixel16(int u, int v, int peel)
{
    if (peel <= 0)
        return screenBlue(v, Screen16Size.height());
    const int diagonal = u + v;
    if (diagonal < peel - 1)
        return EmptyScreen;
    if (diagonal == peel - 1)
        return Crease;
    if (u < peel && v < peel) {
        // Lighter near the crease, shaded toward the flap's free corner.
        return diagonal - peel < std::max(2, peel / 2) ? PageBack : PageShade;
    }
    return screenBlue(v, Screen16Size.height());
}

QImage picture16(int peel, bool emptyScreen)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            QRgb colour = 0;
            switch (Monitor16[static_cast<size_t>(y)][x]) {
            case 'K':
                colour = Outline;
                break;
            case 'G':
                colour = Bezel;
                break;
            case 'g':
                colour = BezelShade;
                break;
            case 's': {
                const int u = Screen16TopLeft.x() + Screen16Size.width() - 1 - x;
                const int v = y - Screen16TopLeft.y();
                colour = emptyScreen ? EmptyScreen : screenPixel16(u, v, peel);
                break;
            }
            default:
                break;
            }
            image.setPixel(x, y, colour);
        }
    }
    return image;
}

// The same picture for the larger sizes, laid out on whole pixels so that edges stay sharp;
// only the rounded corners and the fold's diagonal are smoothed.
QImage pictureLarge(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::NoPen);

    const auto px = [size](double sixteenths) {
        return static_cast<int>(std::lround(sixteenths * size / 16.0));
    };
    const int line = std::max(1, static_cast<int>(std::lround(size / 24.0)));
    const int bezel = std::max(1, px(1));
    const int chin = std::max(0, px(0.5));
    const double radius = size / 16.0;

    const QRect monitor(0, 0, size, px(12));
    const int frame = line + bezel;
    const QRect screen = monitor.adjusted(frame, frame, -frame, -frame - chin);
    const int baseHeight = std::max(2 * line + 1, px(2.5));
    const QRect base((size - px(10)) / 2, size - baseHeight, px(10), baseHeight);
    const int neckWidth = std::max(2 * line + 2, px(4));
    const QRect neck((size - neckWidth) / 2, monitor.bottom() + 1, neckWidth,
                     base.top() - monitor.bottom() + line);

    // Stand first, so that the monitor's and the base's outlines cover the joins.
    p.fillRect(neck, QColor::fromRgba(Outline));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(QColor::fromRgba(Outline));
    p.drawRoundedRect(base, radius, radius);
    p.setBrush(QColor::fromRgba(Bezel));
    p.drawRoundedRect(base.adjusted(line, line, -line, -line), radius / 2, radius / 2);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(neck.left() + line, neck.top(), neck.width() - 2 * line,
                     base.top() + line - neck.top()),
               QColor::fromRgba(BezelShade));

    // Case: outline, bezel shading to a darker chin.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(QColor::fromRgba(Outline));
    p.drawRoundedRect(monitor, radius * 1.5, radius * 1.5);
    const QRect inner = monitor.adjusted(line, line, -line, -line);
    QLinearGradient bezelGradient(inner.topLeft(), inner.bottomLeft());
    bezelGradient.setColorAt(0, QColor::fromRgba(Bezel));
    bezelGradient.setColorAt(0.75, QColor::fromRgba(Bezel));
    bezelGradient.setColorAt(1, QColor::fromRgba(BezelShade));
    p.setBrush(bezelGradient);
    p.drawRoundedRect(inner, radius, radius);

    // The screen, with an inner edge in the outline colour once there is room for it.
    p.setRenderHint(QPainter::Antialiasing, false);
    if (size >= 32)
        p.fillRect(screen.adjusted(-1, -1, 1, 1), QColor::fromRgba(Outline));
    QLinearGradient blue(screen.topLeft(), screen.bottomLeft());
    blue.setColorAt(0, QColor::fromRgba(ScreenTop));
    blue.setColorAt(0.55, QColor::fromRgba(ScreenMiddle));
    blue.setColorAt(1, QColor::fromRgba(ScreenBottom));
    p.fillRect(screen, blue);
    QPainterPath glare;
    glare.moveTo(screen.topLeft());
    glare.lineTo(screen.left() + screen.width() * 0.55, screen.top());
    glare.lineTo(screen.left(), screen.top() + screen.height() * 0.7);
    glare.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(glare, QColor(255, 255, 255, 40));

    // The folded corner at the screen's top right: empty screen behind, the page's back in front.
    const double fold = std::round(screen.height() * 0.45);
    const QPointF corner(screen.right() + 1, screen.top());
    const QPointF onTop(corner.x() - fold, corner.y());
    const QPointF onSide(corner.x(), corner.y() + fold);
    const QPointF flapTip(corner.x() - fold, corner.y() + fold);
    QPainterPath behind;
    behind.moveTo(onTop);
    behind.lineTo(corner);
    behind.lineTo(onSide);
    behind.closeSubpath();
    p.fillPath(behind, QColor::fromRgba(EmptyScreen));
    QPainterPath flap;
    flap.moveTo(onTop);
    flap.lineTo(onSide);
    flap.lineTo(flapTip);
    flap.closeSubpath();
    if (size >= 32) // a faint shadow lifts the flap off the screen
        p.fillPath(flap.translated(-size / 64.0, size / 48.0), QColor(0, 0, 0, 70));
    QLinearGradient paper((onTop + onSide) / 2, flapTip);
    paper.setColorAt(0, QColor::fromRgba(PageBack));
    paper.setColorAt(1, QColor::fromRgba(PageShade));
    p.fillPath(flap, paper);
    p.setPen(QPen(QColor::fromRgba(Crease), std::max(1.0, size / 32.0)));
    p.drawLine(onTop, onSide);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage picture(int size)
{
    return size == 16 ? picture16(PeelSteps[0], false) : pictureLarge(size);
}

} // namespace

QIcon mainIcon()
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 72})
        icon.addPixmap(QPixmap::fromImage(picture(size)));
    return icon;
}

QList<QIcon> busyFrames()
{
    QList<QIcon> frames;
    for (const int peel : PeelSteps)
        frames << QIcon(QPixmap::fromImage(picture16(peel, false)));
    frames << QIcon(QPixmap::fromImage(picture16(0, true)));
    return frames;
}

QCursor penCursor()
{
    // The pencil lies along the diagonal from its tip (the hot spot) up to the right. Pixels are
    // classified by their distance along (t) and across (s) that axis: a cone to the body's full
    // width, the body, a band before the end cap.
    constexpr int HotX = 12;
    constexpr int HotY = 24;
    constexpr double Cone = 6.0;
    constexpr double HalfWidth = 3.2;
    constexpr double Length = 22.0;
    const double r = 1.0 / std::sqrt(2.0);

    const auto inside = [&](int x, int y) {
        const double dx = x - HotX;
        const double dy = y - HotY;
        const double t = (dx - dy) * r;
        const double s = (dx + dy) * r;
        if (t < 0 || t > Length)
            return false;
        const double half = t < Cone ? HalfWidth * t / Cone : HalfWidth;
        return std::abs(s) <= half + 0.35;
    };
    const auto along = [&](int x, int y) { return ((x - HotX) - (y - HotY)) * r; };

    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (!inside(x, y))
                continue;
            const bool edge =
                !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            const double t = along(x, y);
            // The lead at the tip, the line where the wood meets the paint, and the cap's band.
            const bool lead = t < 2.2;
            const bool collar = std::abs(t - Cone) < 0.5;
            const bool band = std::abs(t - (Length - 4.0)) < 0.5;
            const bool black = edge || lead || collar || band;
            image.setPixel(x, y, black ? 0xff000000 : 0xffffffff);
        }
    }
    image.setPixel(HotX, HotY, 0xff000000);
    return QCursor(QPixmap::fromImage(image), HotX, HotY);
}
