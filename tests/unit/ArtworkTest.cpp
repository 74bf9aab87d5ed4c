#include "resources/Artwork.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace artwork_test {

QImage image16(const QIcon& icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Mean brightness (0..255) of the opaque pixels in `area`.
double meanLightness(const QImage& image, const QRect& area)
{
    double sum = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                sum += c.lightness();
                ++count;
            }
        }
    }
    return count ? sum / count : -1;
}

TEST(Artwork, MainIconHasEverySizeAsItsOwnPicture)
{
    const QIcon icon = mainIcon();
    const QList<QSize> available = icon.availableSizes();
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 72}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(available.contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent around the stand, opaque in the middle of the screen.
        EXPECT_EQ(qAlpha(image.pixel(0, size - 1)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 3, size / 3)), 255);
        // The screen is blue: blue clearly above red.
        const QColor screen = image.pixelColor(size / 3, size / 3);
        EXPECT_GT(screen.blue(), screen.red() + 60);
    }
}

TEST(Artwork, TinyIconHoldsOnLightAndDarkPanels)
{
    const QImage image = image16(mainIcon());
    bool darkOutline = true;
    bool hasLight = false;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && c.lightness() > 190)
                hasLight = true;
        }
    }
    // Every opaque pixel that touches transparency or the picture's edge is dark.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (qAlpha(image.pixel(x, y)) != 255)
                continue;
            bool border = false;
            for (const QPoint n :
                 {QPoint(x - 1, y), QPoint(x + 1, y), QPoint(x, y - 1), QPoint(x, y + 1)}) {
                if (!image.rect().contains(n) || qAlpha(image.pixel(n)) == 0)
                    border = true;
            }
            if (border && image.pixelColor(x, y).lightness() > 60) {
                darkOutline = false;
                ADD_FAILURE() << "light border pixel at " << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(darkOutline);
    EXPECT_TRUE(hasLight);
    // Nothing half-transparent at this size: each pixel is placed.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int a = qAlpha(image.pixel(x, y));
            EXPECT_TRUE(a == 0 || a == 255) << x << "," << y;
        }
    }
}

TEST(Artwork, BusyFramesPeelThePageOffTheScreen)
{
    const QList<QIcon> frames = busyFrames();
    ASSERT_EQ(frames.size(), 5);
    QList<QImage> images;
    for (const QIcon& frame : frames) {
        EXPECT_EQ(frame.availableSizes(), QList<QSize>{QSize(16, 16)});
        images << image16(frame);
    }
    EXPECT_EQ(images[0], image16(mainIcon()));
    for (int i = 0; i < 5; ++i) {
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(images[i], images[j]) << i << " vs " << j;
    }

    // The screen's blue share shrinks frame by frame, down to nothing in the last frame.
    const QRect screen(2, 2, 12, 8);
    const auto bluePixels = [&](const QImage& image) {
        int n = 0;
        for (int y = screen.top(); y <= screen.bottom(); ++y) {
            for (int x = screen.left(); x <= screen.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.blue() > c.red() + 60 ? 1 : 0;
            }
        }
        return n;
    };
    for (int i = 0; i + 1 < 5; ++i)
        EXPECT_GT(bluePixels(images[i]), bluePixels(images[i + 1])) << i;
    EXPECT_EQ(bluePixels(images[4]), 0);
    EXPECT_LT(meanLightness(images[4], screen), 60);
    // The monitor around the screen stays put in every frame.
    for (const QImage& image : images) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                if (!screen.contains(x, y)) {
                    ASSERT_EQ(image.pixel(x, y), images[0].pixel(x, y)) << x << "," << y;
                }
            }
        }
    }
}

TEST(Artwork, PenCursorIsATwoColourPencilWithItsTipOnTheHotSpot)
{
    const QCursor cursor = penCursor();
    EXPECT_EQ(cursor.hotSpot(), QPoint(12, 24));
    const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixel(12, 24), 0xff000000u);

    int black = 0;
    int white = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            ASSERT_TRUE(p == 0xff000000u || p == 0xffffffffu) << x << "," << y;
            (p == 0xff000000u ? black : white) += 1;
            // The tip is the lowest, leftmost point: the pencil reaches up and to the right.
            EXPECT_LE(y, 24) << x << "," << y;
            EXPECT_GE(x, 12) << x << "," << y;
        }
    }
    EXPECT_GT(black, 20);
    EXPECT_GT(white, 20);
    // The far end of the pencil is up to the right of the tip.
    bool farEnd = false;
    for (int y = 0; y < 14; ++y) {
        for (int x = 22; x < 32; ++x)
            farEnd = farEnd || qAlpha(image.pixel(x, y)) == 255;
    }
    EXPECT_TRUE(farEnd);
}

} // namespace artwork_test
