/*
 * Runs anotherCopyWindow over a table of window lists with 7 as our own window id, and expects
 * true only where some window has another id, no owner and exactly the given title.
 */
#include "shell/SingleInstance.h"

#include <gtest/gtest.h>

namespace single_instance_test {

platform::TopLevelWindow window(platform::WindowId id, bool owned, const QString& title)
{
    return {id, owned, title};
}

TEST(SingleInstance, OnlyAnUnownedWindowOtherThanOursWithTheExactTitleCounts)
{
    const QString title = QStringLiteral("Vantelo v0.25");
    struct Case
    {
        const char* what;
        QList<platform::TopLevelWindow> windows;
        bool found;
    } cases[] = {
        {"no windows", {}, false},
        {"our own window", {window(7, false, title)}, false},
        {"an owned window (a message box)", {window(8, true, title)}, false},
        {"another unowned window", {window(9, false, title)}, true},
        {"title differs in case", {window(9, false, QStringLiteral("vantelo v0.25"))}, false},
        {"the main window's caption", {window(9, false, QStringLiteral("Vantelo v0.26"))}, false},
        {"below unrelated windows",
         {window(3, false, QStringLiteral("xterm")), window(7, false, title),
          window(9, false, title)},
         true},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing case, and
    // the streamed description tells which one it was.
    for (const Case& c : cases)
        EXPECT_EQ(anotherCopyWindow(c.windows, 7, title), c.found) << c.what;
}

} // namespace single_instance_test
