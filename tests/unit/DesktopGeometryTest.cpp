/*
 * platform::taskbarRect() is checked as the strip of the primary screen that the _NET_WORKAREA
 * property leaves uncovered. One test reads the real desktop; the other writes work areas through
 * xprop, with a guard object that restores the earlier value after each case.
 */
#include "platform/DesktopGeometry.h"

#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace desktop_geometry_test {

// Sets the root window's work area for the test's lifetime and puts the window manager's
// value back afterwards.
class WorkAreaOverride
{
public:
    // The old value is read in the initialiser, before the body overwrites it.
    explicit WorkAreaOverride(const QString& area)
        : saved_(testsupport::run(QStringLiteral("xprop"),
                                  {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}))
    {
        set(area);
    }
    ~WorkAreaOverride()
    {
        // "_NET_WORKAREA(CARDINAL) = 0, 0, 1280, 776"
        const qsizetype eq = saved_.indexOf(QLatin1Char('='));
        // Without "=" no value was read, so nothing is written back.
        if (eq >= 0)
            set(saved_.mid(eq + 1).trimmed());
    }
    // A copy would write the saved value back a second time, possibly over a newer override.
    WorkAreaOverride(const WorkAreaOverride&) = delete;
    WorkAreaOverride& operator=(const WorkAreaOverride&) = delete;

private:
    static void set(const QString& area)
    {
        // The format 32c makes xprop store the list as 32-bit cardinals.
        testsupport::run(QStringLiteral("xprop"),
                         {QStringLiteral("-root"), QStringLiteral("-f"),
                          QStringLiteral("_NET_WORKAREA"), QStringLiteral("32c"),
                          QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"), area});
    }
    QString saved_;
};

TEST(DesktopGeometry, TaskbarIsTheBandTheTrayHostReservesAtTheBottom)
{
    // The test desktop: a 1280 x 800 screen with trayer's 24 px strut along the bottom edge.
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1280, 800));
    EXPECT_EQ(platform::taskbarRect(), QRect(0, 776, 1280, 24));
}

TEST(DesktopGeometry, TaskbarFollowsTheWorkAreaOnEachEdge)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1280, 800));
    struct Case
    {
        const char* what;
        const char* workArea;
        // The strip is what remains: 1280 - 1240 = 40 px at the right. With two desktops the first
        // four numbers count, and a full or empty area gives no taskbar.
        std::optional<QRect> taskbar;
    } cases[] = {
        {"panel at the top", "0, 30, 1280, 770", QRect(0, 0, 1280, 30)},
        {"panel at the left", "48, 0, 1232, 800", QRect(0, 0, 48, 800)},
        {"panel at the right", "0, 0, 1240, 800", QRect(1240, 0, 40, 800)},
        {"second desktop differs", "0, 0, 1280, 760, 0, 0, 1280, 800", QRect(0, 760, 1280, 40)},
        {"no panel", "0, 0, 1280, 800", std::nullopt},
        {"nonsense area", "0, 0, 0, 0", std::nullopt},
    };
    for (const Case& c : cases) {
        WorkAreaOverride area(QString::fromLatin1(c.workArea));
        EXPECT_EQ(platform::taskbarRect(), c.taskbar) << c.what;
    }
    // The window manager's own value is back.
    EXPECT_EQ(platform::taskbarRect(), QRect(0, 776, 1280, 24));
}

} // namespace desktop_geometry_test
