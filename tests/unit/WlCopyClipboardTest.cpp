// The Wayland clipboard through wl-copy, here with wl-copy failing for real (no compositor to
// reach): the GUI thread does not wait for it, the user is told once, and the text still goes
// to the clipboard of the program's X windows.
#include "platform/wayland/ClipboardWlCopy.h"
#include "platform/x11/Backends.h"
#include "support/DeliveryTools.h"
#include "support/TestSupport.h"

#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace wl_copy_clipboard_test {

using testsupport::clipboardText;
using testsupport::waitFor;

TEST(WlCopyClipboard, AFailureIsToldOnceAndEveryTextStillReachesTheXClipboard)
{
    const testsupport::EnvironmentFor noCompositor("WAYLAND_DISPLAY", "vantelo-no-compositor");
    const auto clipboard = platform::createWlCopyClipboard(platform::x11::createClipboard());
    ASSERT_TRUE(clipboard) << "wl-copy is not installed";
    QStringList told;
    clipboard->whenFailing([&told](const QString& text) { told << text; });

    ASSERT_TRUE(clipboard->setText(QStringLiteral("first address")));
    // Back before wl-copy has ended: the GUI thread did not wait for it.
    EXPECT_TRUE(told.isEmpty());
    ASSERT_TRUE(waitFor([] { return clipboardText() == QLatin1String("first address"); }));
    ASSERT_TRUE(waitFor([&told] { return !told.isEmpty(); }));
    EXPECT_TRUE(told.first().contains(QLatin1String("wl-copy said"))) << told.first().toStdString();
    // wl-copy's own words, not an empty quote.
    EXPECT_FALSE(told.first().contains(QLatin1String("said \"\""))) << told.first().toStdString();

    ASSERT_TRUE(clipboard->setText(QStringLiteral("second address")));
    ASSERT_TRUE(waitFor([] { return clipboardText() == QLatin1String("second address"); }))
        << "the second failure did not take the text on";
    EXPECT_EQ(told.size(), 1) << told.join(QLatin1Char(10)).toStdString();
}

// A compositor that takes the connection and never answers, as GNOME's keeps wl-copy waiting for
// a keyboard focus: the text is on the X clipboard meanwhile, and nothing is said.
TEST(WlCopyClipboard, TheXClipboardHoldsTheTextWhileWlCopyStillWaits)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QLocalServer silent;
    const QString socket = folder.filePath(QStringLiteral("wayland-silent"));
    ASSERT_TRUE(silent.listen(socket)) << silent.errorString().toStdString();
    const testsupport::EnvironmentFor waiting("WAYLAND_DISPLAY", socket.toLocal8Bit());
    const auto clipboard = platform::createWlCopyClipboard(platform::x11::createClipboard());
    ASSERT_TRUE(clipboard) << "wl-copy is not installed";
    QStringList told;
    clipboard->whenFailing([&told](const QString& text) { told << text; });

    ASSERT_TRUE(clipboard->setText(QStringLiteral("waiting address")));
    // wl-copy reached the compositor and waits on it.
    ASSERT_TRUE(waitFor([&silent] { return silent.hasPendingConnections(); }));
    EXPECT_TRUE(waitFor([] { return clipboardText() == QLatin1String("waiting address"); }));
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char(10)).toStdString();
}

} // namespace wl_copy_clipboard_test
