/*
 * Checks two functions: trayFallbackRect(), which picks a screen corner from the panel's
 * rectangle, and drawCaptionAnimation(), which flies a caption bar between two rectangles. The
 * animation returns only when the flight is over, so the tests watch it while it runs: one with a
 * timer that samples the visible windows, the other with an application-wide event filter that
 * counts the windows shown.
 */
#include "shell/TrayAnimation.h"

#include "resources/Artwork.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace tray_animation_test {

TEST(TrayAnimation, FallbackCornerFollowsThePanel)
{
    // Corners are 32 x 32, so the far ones start at 1280 - 32 = 1248 and 800 - 32 = 768. The bar's
    // side decides: top moves y to 0, left moves x to 0. A bar that covers the screen has no side
    // and gives no corner.
    const QSize screen(1280, 800);
    struct Case
    {
        const char* what;
        QRect taskbar;
        std::optional<QRect> corner;
    } cases[] = {
        {"bottom", QRect(0, 776, 1280, 24), QRect(1248, 768, 32, 32)},
        {"right", QRect(1240, 0, 40, 800), QRect(1248, 768, 32, 32)},
        {"top", QRect(0, 0, 1280, 30), QRect(1248, 0, 32, 32)},
        {"left", QRect(0, 0, 48, 800), QRect(0, 768, 32, 32)},
        {"whole screen", QRect(0, 0, 1280, 800), std::nullopt},
        {"larger than the screen", QRect(0, 0, 1400, 900), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trayFallbackRect(c.taskbar, screen), c.corner) << c.what;
}

QList<QWidget*> visibleTopLevels()
{
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            shown << w;
    }
    return shown;
}

TEST(TrayAnimation, CaptionFliesInItsOwnWindowAndLeavesNothingBehind)
{
    const QRect from(200, 150, 400, 300);
    const QRect to(1250, 777, 22, 22);
    const QList<QWidget*> before = visibleTopLevels();
    const qsizetype allBefore = QApplication::topLevelWidgets().size();

    // Looks at the screen from inside the animation's own event loop.
    QList<QRect> seen;
    Qt::WindowFlags flags;
    QTimer probe;
    probe.setInterval(40);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* w : visibleTopLevels()) {
            if (!before.contains(w)) {
                seen << w->geometry();
                flags = w->windowFlags();
            }
        }
    });
    probe.start();
    drawCaptionAnimation(from, to, QStringLiteral("Vantelo v0.26"), mainIcon());
    probe.stop();

    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(flags.testFlag(Qt::BypassWindowManagerHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
    // A caption-high bar on its way from the window's top toward the tray.
    for (const QRect& r : seen) {
        EXPECT_LE(r.height(), 20);
        EXPECT_GE(r.left(), from.left());
        EXPECT_LE(r.left(), to.left());
        EXPECT_GE(r.top(), from.top());
        EXPECT_LE(r.top(), to.top());
    }
    // Without this a bar that stands still would pass the range checks.
    EXPECT_GT(seen.last().left(), seen.first().left());
    EXPECT_EQ(visibleTopLevels(), before);
    // Counts hidden windows too, so a bar that was hidden but not deleted would show up.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), allBefore);
}

// Counts the windows shown while it lives.
class ShowCounter : public QObject
{
public:
    ShowCounter() { qApp->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Child widgets get Show events as well; isWindow() leaves them out. isWidgetType() comes
        // first because the cast is valid only for widgets.
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            ++shown;
        return false;
    }
};

TEST(TrayAnimation, OnlyTwoRealRectanglesGetAFlight)
{
    // A flight must show exactly one window, moved along, not a new one for each step. The
    // zero-width case differs from QRect(): it is empty but not null, so a test for null alone
    // would let it through.
    struct Case
    {
        const char* what;
        QRect from;
        QRect to;
        int windows;
    } cases[] = {
        {"window to tray", QRect(200, 150, 400, 300), QRect(1250, 777, 22, 22), 1},
        {"tray to window", QRect(1250, 777, 22, 22), QRect(200, 150, 400, 300), 1},
        {"no window rectangle", QRect(), QRect(1250, 777, 22, 22), 0},
        {"no tray rectangle", QRect(200, 150, 400, 300), QRect(), 0},
        {"zero-width tray", QRect(200, 150, 400, 300), QRect(1250, 777, 0, 22), 0},
    };
    for (const Case& c : cases) {
        ShowCounter counter;
        drawCaptionAnimation(c.from, c.to, QStringLiteral("Vantelo"), mainIcon());
        EXPECT_EQ(counter.shown, c.windows) << c.what;
    }
}

} // namespace tray_animation_test
