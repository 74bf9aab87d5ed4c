/*
 * Flattens a rectangle of a picture into single-colour blocks. pixelate clips the rectangle,
 * averages each block while collecting its colours, then fills it with what freeColourNear
 * returns. Blocks do not overlap, so each mean comes from pixels not yet overwritten. Rows are
 * read as QRgb, so the picture must have 32 bits a pixel.
 */
#include "capture/tools/Pixelate.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace {

constexpr int SmallestBlock = 12;

// A colour near `mean` that none of `held` equals: the mean itself where it can be.
QRgb freeColourNear(QRgb mean, const std::unordered_set<QRgb>& held)
{
    if (!held.contains(mean))
        return mean;
    // One channel moves at a time, blue first, one level further each round. A plain white block
    // has white as its mean, which is held; blue 256 is out of range, so the result is (255, 255,
    // 254).
    static constexpr std::array<std::array<int, 3>, 6> Ways = {
        {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}}};
    for (int step = 1; step < 256; ++step) {
        for (const auto& way : Ways) {
            const int r = qRed(mean) + way[0] * step;
            const int g = qGreen(mean) + way[1] * step;
            const int b = qBlue(mean) + way[2] * step;
            if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
                continue;
            const QRgb candidate = qRgb(r, g, b);
            if (!held.contains(candidate))
                return candidate;
        }
    }
    // Reached only when the mean and all 765 colours differing from it in one channel are held, so
    // never for a 12 by 12 block with its 144 pixels.
    return qRgb(qRed(mean) ^ 0x80, qGreen(mean) ^ 0x80, qBlue(mean) ^ 0x80);
}

} // namespace

int pixelBlockSize(const QRect& area)
{
    const int shorter = std::min(area.width(), area.height());
    // Rounded up: a shorter side of 205 gives 214 / 10 = 21.
    return std::max(SmallestBlock, (shorter + 9) / 10);
}

QRegion pixelate(QImage& picture, const QRect& wanted)
{
    const QRect area = wanted.normalized().intersected(picture.rect());
    if (area.isEmpty())
        return {};
    // Blocks measured on the whole rectangle asked for, so a rectangle cut at the picture's
    // edge keeps its blocks' size.
    const int block = pixelBlockSize(wanted.normalized());
    std::unordered_set<QRgb> held;
    for (int top = area.top(); top <= area.bottom(); top += block) {
        const int bottom = std::min(area.bottom(), top + block - 1);
        for (int left = area.left(); left <= area.right(); left += block) {
            const int right = std::min(area.right(), left + block - 1);
            held.clear();
            quint64 red = 0, green = 0, blue = 0;
            for (int y = top; y <= bottom; ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                for (int x = left; x <= right; ++x) {
                    // Alpha is forced to full because the candidates from qRgb are opaque and
                    // `held` compares all 32 bits.
                    const QRgb p = row[x] | 0xff000000u;
                    red += static_cast<quint64>(qRed(p));
                    green += static_cast<quint64>(qGreen(p));
                    blue += static_cast<quint64>(qBlue(p));
                    held.insert(p);
                }
            }
            // Counts this block's own pixels, as blocks at the right and bottom edges can be
            // smaller. Adding n / 2 below rounds the mean to the nearest level.
            const auto n =
                static_cast<quint64>(bottom - top + 1) * static_cast<quint64>(right - left + 1);
            const QRgb mean =
                qRgb(static_cast<int>((red + n / 2) / n), static_cast<int>((green + n / 2) / n),
                     static_cast<int>((blue + n / 2) / n));
            const QRgb flat = freeColourNear(mean, held);
            for (int y = top; y <= bottom; ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                std::fill(row + left, row + right + 1, flat);
            }
        }
    }
    return area;
}
