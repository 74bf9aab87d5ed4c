/*
 * Runs the tray's busy animation on the real main form and checks frame number and picture at each
 * step. StartBusyAnimation puts the tray icon into cycling, cycleNextFrame moves it on by hand,
 * and StopBusyAnimation brings back the main icon and frame number -1.
 */
#include "resources/Artwork.h"
#include "shell/TCoolTrayIcon.h"
#include "support/MainFormFixture.h"

#include <QImage>

#include <gtest/gtest.h>

using testsupport::MainFormFixture;

namespace busy_animation_test {

QImage picture(const QIcon& icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(BusyAnimation, CyclesThroughTheFiveFramesAndEndsOnTheMainIcon)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    TCoolTrayIcon& tray = *f.CoolTrayIcon1;
    ASSERT_EQ(f.ImageList1.size(), 5);
    const QImage mainPicture = picture(mainIcon());
    ASSERT_EQ(picture(tray.icon()), mainPicture);

    f.StartBusyAnimation();
    EXPECT_TRUE(tray.cycleIcons());
    EXPECT_EQ(tray.cycleInterval(), 400);
    // Seven steps over five frames show the wrap: step 4 is frame 4 and step 5 is frame 0 again.
    const int expected[] = {0, 1, 2, 3, 4, 0, 1};
    for (int step = 0; step < 7; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(tray.currentFrame(), expected[step]);
        EXPECT_EQ(picture(tray.icon()), picture(f.ImageList1.at(expected[step])));
        tray.cycleNextFrame();
    }
    // The seventh advance has left frame 2 showing, which must not look like frame 4.
    EXPECT_NE(picture(tray.icon()), picture(f.ImageList1.at(4))) << "frames differ";

    f.StopBusyAnimation();
    EXPECT_FALSE(tray.cycleIcons());
    EXPECT_EQ(tray.currentFrame(), -1);
    EXPECT_EQ(picture(tray.icon()), mainPicture);

    // A second run starts again from frame 0.
    f.StartBusyAnimation();
    EXPECT_EQ(tray.currentFrame(), 0);
    f.StopBusyAnimation();
}

} // namespace busy_animation_test
