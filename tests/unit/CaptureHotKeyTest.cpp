/*
 * Tests the capture hotkey with real key presses sent through xdotool, while the window of another
 * program holds the focus. A key can therefore reach the main form only through a grab on the
 * whole display. Each test stores a hotkey text or none, starts the form, presses keys, and then
 * looks either for the form hidden in the tray or for the key arriving in the other window.
 */
#include "platform/SettingsStore.h"
#include "settings/HotKeyEdit.h"
#include "support/BuildPaths.h"
#include "support/MainFormFixture.h"

#include <QAction>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::MainFormFixture;

namespace capture_hot_key_test {

void press(const QString& keys)
{
    testsupport::run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

// The main window is shown; a press of the capture hotkey sends it to the tray.
class CaptureHotKey : public ::testing::Test
{
protected:
    // A null text leaves the setting unwritten, so the form starts with its default, Alt+S. The
    // text has to be stored before fixture.start() for the form to find it at startup.
    void startWithStoredHotKey(const QString& text)
    {
        if (!text.isNull()) {
            platform::openSettingsKey(QStringLiteral("Vantelo"))
                ->writeText(QStringLiteral("Config"), QStringLiteral("hotkey"), text);
        }
        ASSERT_TRUE(fixture.start());
        showMainWindow();
    }
    // Brings the form back from the tray and hands the focus away again. It is called once more
    // after each capture, because a capture leaves the form hidden. The helper program is started
    // only once and its window is activated again on later calls.
    void showMainWindow()
    {
        form().RestoreFromTray();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
        // Another program's window takes the focus.
        if (other.state() == QProcess::NotRunning) {
            other.start(testsupport::titleWindowProgram(),
                        {QStringLiteral("focus thief"), QStringLiteral("mapped")});
            other.waitForReadyRead(10000);
        }
        testsupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--name"),
                          QStringLiteral("^focus thief$"), QStringLiteral("windowactivate"),
                          QStringLiteral("--sync")});
        // Waits until the form has really lost the focus; otherwise a key could reach it as
        // ordinary input without any grab.
        ASSERT_TRUE(testsupport::waitFor([this] { return !form().isActiveWindow(); }, 3000));
    }
    bool capturedAfter(const QString& keys)
    {
        press(keys);
        return testsupport::waitFor([this] { return form().HiddenToTray; }, 3000);
    }
    // The keys reach the window that has the focus, which says so: the program holds no grab
    // on them, and has started no capture.
    bool wentToTheFocusedWindow(const QString& keys, const QByteArray& reported)
    {
        // The count is taken before the press, so a hotkey event that does not hide the form is
        // noticed too. Waiting for the other window to report the key gives a definite end to the
        // wait, where a missing capture could only be shown by a timeout.
        const int presses = form().HotKeyPressCount;
        press(keys);
        const bool arrived = testsupport::waitForLine(other, "key " + reported, 5000);
        // Lets events already queued for the form run before its state is read.
        QCoreApplication::processEvents();
        return arrived && !form().HiddenToTray && form().HotKeyPressCount == presses;
    }
    void TearDown() override
    {
        // The helper runs as a separate process, so it is ended here, before the QProcess object
        // is destroyed.
        other.kill();
        other.waitForFinished();
    }
    TMainForm& form() { return fixture.form(); }

    MainFormFixture fixture;
    QProcess other;
};

TEST_F(CaptureHotKey, AltSStartsACaptureWhateverTheLockKeys)
{
    startWithStoredHotKey({});
    EXPECT_EQ(form().ScreenCaprure1->text(), QStringLiteral("Screen Capture (Alt+S)"));
    EXPECT_TRUE(capturedAfter(QStringLiteral("alt+s")));

    showMainWindow();
    press(QStringLiteral("Num_Lock"));
    // X11 counts Num Lock and Caps Lock as modifiers, and a grab matches only the exact modifier
    // state, so the hotkey has to be grabbed with them as well. The result is kept and the lock
    // switched back before the check, as the lock state belongs to the display and would carry
    // over into later presses.
    const bool withNumLock = capturedAfter(QStringLiteral("alt+s"));
    press(QStringLiteral("Num_Lock"));
    EXPECT_TRUE(withNumLock);

    showMainWindow();
    press(QStringLiteral("Caps_Lock"));
    const bool withCapsLock = capturedAfter(QStringLiteral("alt+s"));
    press(QStringLiteral("Caps_Lock"));
    EXPECT_TRUE(withCapsLock);
}

TEST_F(CaptureHotKey, StoredTextIsShownAsStoredAndReadWithoutRegardToCaseOrOrder)
{
    startWithStoredHotKey(QStringLiteral("ctrl+shift+f5"));
    EXPECT_EQ(form().ScreenCaprure1->text(), QStringLiteral("Screen Capture (ctrl+shift+f5)"));
    // The menu repeats the stored text unchanged, while the field shows the parsed combination in
    // its own order and spelling.
    EXPECT_EQ(form().HotKey1->text(), QStringLiteral("Shift+Ctrl+F5"));
    EXPECT_TRUE(wentToTheFocusedWindow(QStringLiteral("alt+s"), "Alt+S"));
    EXPECT_TRUE(capturedAfter(QStringLiteral("shift+ctrl+F5")));
}

TEST_F(CaptureHotKey, SetKeyTakesEffectAtOnceAndReplacesThePreviousCombination)
{
    startWithStoredHotKey({});
    Shortcut shortcut;
    shortcut.key = 0x4B; // K
    shortcut.ctrl = true;
    shortcut.alt = true;
    form().HotKey1->setShortcut(shortcut);
    form().Button1->click();
    // The click alone is not the end of it: the new combination counts as applied once
    // ApplyPending has returned true. After that Alt+S must be free again.
    EXPECT_TRUE(form().ApplyPending());
    EXPECT_TRUE(wentToTheFocusedWindow(QStringLiteral("alt+s"), "Alt+S"));
    EXPECT_TRUE(capturedAfter(QStringLiteral("ctrl+alt+k")));
}

TEST_F(CaptureHotKey, ACombinationHeldByAnotherProgramIsNotReportedAndTheMenuStillCaptures)
{
    // Another program holds Ctrl+Alt+J before this one starts.
    QProcess holder;
    // The holder must have the keys before the form starts, because X11 gives a combination to the
    // first client that grabs it. Its first output is awaited as the sign that it has them.
    holder.start(
        testsupport::titleWindowProgram(),
        {QStringLiteral("holder"), QStringLiteral("unmapped"), QStringLiteral("Ctrl+Alt+J")});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << "the other program could not take the keys";

    QString message;
    message =
        testsupport::messageBoxDuring([&] { startWithStoredHotKey(QStringLiteral("Ctrl+Alt+J")); });
    EXPECT_TRUE(message.isEmpty()) << message.toStdString();
    EXPECT_EQ(form().ScreenCaprure1->text(), QStringLiteral("Screen Capture (Ctrl+Alt+J)"));
    form().ScreenCaprure1->trigger();
    // Checked without waiting, so triggering the menu entry must hide the form before it returns.
    EXPECT_TRUE(form().HiddenToTray);
    holder.kill();
    holder.waitForFinished();
}

TEST_F(CaptureHotKey, AnUnreadableStoredTextLeavesTheFieldEmptyAndKeepsTheCaption)
{
    startWithStoredHotKey(QStringLiteral("Hyper+Q"));
    EXPECT_EQ(form().ScreenCaprure1->text(), QStringLiteral("Screen Capture (Hyper+Q)"));
    EXPECT_TRUE(form().HotKey1->shortcut().isEmpty());
    // A text that cannot be read does not fall back to the default: Alt+S stays with the focused
    // window.
    EXPECT_TRUE(wentToTheFocusedWindow(QStringLiteral("alt+s"), "Alt+S"));
}

} // namespace capture_hot_key_test
