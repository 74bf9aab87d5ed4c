#include "platform/TopLevelWindows.h"
#include "support/TestSupport.h"

#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace top_level_windows_test {

std::optional<platform::TopLevelWindow> listed(const QWidget& widget)
{
    const auto id = static_cast<platform::WindowId>(widget.winId());
    for (const platform::TopLevelWindow& w : platform::topLevelWindowsFromTop()) {
        if (w.id == id)
            return w;
    }
    return std::nullopt;
}

// The walk on the real desktop: a managed window is found inside the window manager's frame,
// an unmapped one stands for itself, and a dialog is marked as owned.
TEST(TopLevelWindows, FindsFramedUnmappedAndOwnedWindowsWithTheirTitles)
{
    QWidget mapped;
    mapped.setWindowTitle(QStringLiteral("walk: mapped \u00e9"));
    mapped.resize(160, 60);
    mapped.show();
    QWidget unmapped;
    unmapped.setWindowTitle(QStringLiteral("walk: unmapped"));
    unmapped.winId();
    QDialog dialog(&mapped);
    dialog.setWindowTitle(QStringLiteral("walk: dialog"));
    dialog.show();

    const struct
    {
        const QWidget* widget;
        const char* title;
        bool owned;
    } cases[] = {
        {&mapped, "walk: mapped \u00e9", false},
        {&unmapped, "walk: unmapped", false},
        {&dialog, "walk: dialog", true},
    };
    // Framed by the window manager: the frame is a child of the root, the window is below it.
    // One walk must find them all: while the manager frames a window, a walk can miss it.
    std::vector<std::optional<platform::TopLevelWindow>> entries;
    ASSERT_TRUE(testsupport::waitFor([&] {
        entries.clear();
        for (const auto& c : cases)
            entries.push_back(listed(*c.widget));
        return std::all_of(entries.begin(), entries.end(),
                           [](const auto& e) { return e && !e->title.isEmpty(); });
    }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].title);
        EXPECT_EQ(entries[i]->title, QString::fromUtf8(cases[i].title));
        EXPECT_EQ(entries[i]->owned, cases[i].owned);
    }

    // Titles are read to 127 characters.
    unmapped.setWindowTitle(QString(300, QLatin1Char('x')));
    ASSERT_TRUE(testsupport::waitFor([&] {
        const auto entry = listed(unmapped);
        return entry && entry->title.startsWith(QLatin1Char('x'));
    }));
    EXPECT_EQ(listed(unmapped)->title, QString(127, QLatin1Char('x')));
}

} // namespace top_level_windows_test
