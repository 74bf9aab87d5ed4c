#include "platform/ScreenCopy.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::PatternWindow;
using testsupport::waitFor;

namespace screen_copy_test {

// True when every pixel's padding byte is set, as Format_RGB32 requires.
bool opaque(const QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if ((row[x] & 0xff000000u) != 0xff000000u)
                return false;
        }
    }
    return true;
}

class ScreenCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window_.show();
        ASSERT_TRUE(waitFor([this] {
            QImage screen;
            return platform::copyPrimaryScreen(screen) &&
                   screen.copy(0, 0, 600, 400) == window_.pattern().copy(0, 0, 600, 400);
        }));
        ASSERT_TRUE(platform::copyPrimaryScreen(plain_));
    }

    PatternWindow window_;
    QImage plain_;
};

TEST_F(ScreenCopy, ReadiedCopyHoldsEveryScreenPixelOpaque)
{
    platform::ScreenCopyBuffer buffer;
    buffer.prepare(QGuiApplication::primaryScreen());
    QImage picture;
    ASSERT_TRUE(buffer.copy(picture));
    EXPECT_EQ(picture.size(), platform::primaryScreenPixels().size());
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    EXPECT_TRUE(opaque(picture));
    // Strips of rows, the last one shorter: all of them land where they belong.
    EXPECT_EQ(picture, plain_);
    EXPECT_EQ(picture.copy(0, 0, 600, 400), window_.pattern().copy(0, 0, 600, 400));

    // Taken once: the next copy without readying is a plain one, and as good.
    QImage again;
    ASSERT_TRUE(buffer.copy(again));
    EXPECT_EQ(again, plain_);
    // The first picture owns its memory and outlives the buffer's further use.
    EXPECT_EQ(picture, plain_);
}

TEST_F(ScreenCopy, ReadyingTwiceOrDroppingUnusedLeavesLaterCopiesIntact)
{
    {
        platform::ScreenCopyBuffer dropped;
        dropped.prepare(QGuiApplication::primaryScreen());
    }
    platform::ScreenCopyBuffer buffer;
    buffer.prepare(QGuiApplication::primaryScreen());
    buffer.prepare(QGuiApplication::primaryScreen());
    QImage picture;
    ASSERT_TRUE(buffer.copy(picture));
    EXPECT_EQ(picture, plain_);
    // Readied again, the copy replaces a picture that already holds one.
    buffer.prepare(QGuiApplication::primaryScreen());
    ASSERT_TRUE(buffer.copy(picture));
    EXPECT_EQ(picture, plain_);
}

} // namespace screen_copy_test
