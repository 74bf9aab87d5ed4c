#include "platform/SettingsStore.h"
#include "settings/HotKeyEdit.h"
#include "support/MainFormFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::MainFormFixture;

namespace options_window_test {

// The test framework builds a new object of this class for each test, so every test begins with a
// form of its own.
class OptionsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in here makes the framework skip the test body, which therefore can rely
        // on a started and visible form.
        ASSERT_TRUE(fixture.start());
        form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }
    TMainForm& form() { return fixture.form(); }
    // Sends press and release to the middle of the control, so its own click handling runs, as it
    // would not with a direct change of its value.
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // Opens the store again on each call and so shows what was really written, apart from what the
    // form holds in memory.
    platform::StoredValue stored(const QString& section, const QString& name)
    {
        return platform::openSettingsKey(QStringLiteral("Vantelo"))->read(section, name);
    }

    MainFormFixture fixture;
};

TEST_F(OptionsWindow, ControlsStandWhereTheLayoutPutsThemWithTheirCaptionsAndStates)
{
    TMainForm& f = form();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Vantelo v0.26"));
    EXPECT_EQ(f.size(), QSize(392, 271));
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f.PageControl1->tabText(0), QStringLiteral("Config"));
    EXPECT_EQ(f.PageControl1->tabText(1), QStringLiteral("Account"));

    struct Row
    {
        QWidget* control;
        QWidget* container;
        QString caption;
        QRect rect;
        bool enabledAtFirstStart;
    };
    const auto caption = [](QWidget* w) -> QString {
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w))
            return g->title();
        return {};
    };
    const Row rows[] = {
        {f.PageControl1, &f, {}, {7, 8, 378, 225}, true},
        {f.Label4, f.TabConfig, QStringLiteral("Hot Key:"), {10, 19, 41, 13}, true},
        {f.HotKey1, f.TabConfig, {}, {56, 16, 69, 20}, true},
        {f.Button1, f.TabConfig, QStringLiteral("Set Key"), {128, 16, 75, 20}, true},
        {f.CheckBox1, f.TabConfig, QStringLiteral("Start at login"), {242, 8, 113, 17}, true},
        {f.CheckBox2, f.TabConfig, QStringLiteral("Save to folder:"), {8, 51, 97, 17}, true},
        {f.Edit1, f.TabConfig, {}, {8, 70, 321, 21}, false},
        {f.Button2, f.TabConfig, QStringLiteral("..."), {337, 70, 25, 21}, false},
        {f.CheckBox3,
         f.TabConfig,
         QStringLiteral("Copy Url to clipboard"),
         {242, 29, 121, 17},
         true},
        {f.GroupBox2, f.TabConfig, QStringLiteral("Proxy"), {8, 99, 353, 90}, true},
        {f.Edit5, f.GroupBox2, {}, {72, 36, 113, 21}, false},
        {f.Edit4, f.GroupBox2, {}, {72, 60, 65, 21}, false},
        {f.CheckBox4, f.GroupBox2, QStringLiteral("Use proxy"), {8, 16, 81, 17}, true},
        {f.Edit6, f.GroupBox2, {}, {244, 36, 100, 21}, false},
        {f.Edit7, f.GroupBox2, {}, {244, 60, 100, 21}, false},
        {f.Label7, f.GroupBox2, QStringLiteral("HTTP proxy:"), {7, 40, 60, 13}, false},
        {f.Label8, f.GroupBox2, QStringLiteral("Port:"), {45, 64, 22, 13}, false},
        {f.Label9, f.GroupBox2, QStringLiteral("Login:"), {210, 41, 29, 13}, false},
        {f.Label10, f.GroupBox2, QStringLiteral("Password:"), {190, 65, 49, 13}, false},
        {f.Edit2, f.TabAccount, {}, {60, 10, 109, 21}, true},
        {f.Edit3, f.TabAccount, {}, {60, 34, 109, 21}, true},
        {f.Button6, f.TabAccount, QStringLiteral("Test Connection"), {172, 34, 109, 21}, true},
        {f.Label5, f.TabAccount, QStringLiteral("Login:"), {26, 15, 29, 13}, true},
        {f.Label6, f.TabAccount, QStringLiteral("Password:"), {6, 40, 49, 13}, true},
        {f.JvHTLabel1, f.TabAccount, {}, {60, 63, 207, 27}, true},
        {f.Button3, &f, QStringLiteral("OK"), {150, 240, 75, 25}, true},
        {f.Button4, &f, QStringLiteral("Cancel"), {230, 240, 75, 25}, true},
        {f.Button5, &f, QStringLiteral("Apply"), {310, 240, 75, 25}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control->objectName().toStdString());
        EXPECT_EQ(row.control->parentWidget(), row.container);
        EXPECT_EQ(row.control->geometry(), row.rect);
        if (!row.caption.isEmpty()) {
            EXPECT_EQ(caption(row.control), row.caption);
        }
        EXPECT_EQ(row.control->isEnabled(), row.enabledAtFirstStart);
    }
    // Every caption fits its box with the window's font.
    for (QLabel* l : {f.Label4, f.Label5, f.Label6, f.Label7, f.Label8, f.Label9, f.Label10}) {
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width() + 1)
            << l->objectName().toStdString();
    }
    EXPECT_EQ(f.Edit3->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.Edit7->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(f.JvHTLabel1->text().contains(QStringLiteral("sign_up/")));
    EXPECT_TRUE(f.JvHTLabel1->text().contains(QStringLiteral("Lost password?")));
}

TEST_F(OptionsWindow, TheHotKeyFieldShowsALongCombinationWhole)
{
    TMainForm& f = form();
    // The field must be on the tab in front, since the measurement below depends on it being
    // painted.
    f.PageControl1->setCurrentWidget(f.TabConfig);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.HotKey1));
    // The field scrolls a text that does not fit so that its end shows; looked at from its
    // end, a text that fits starts where a single letter does, one that is cut further left.
    const auto startSeenFromTheEnd = [&](const Shortcut& shortcut) {
        // The order matters. A line edit works out its scrolling when it paints, so the repaint
        // has to come while the cursor is at the end. Moving the cursor home without another
        // repaint then gives the place of the first character under that scrolling.
        f.HotKey1->setShortcut(shortcut);
        f.HotKey1->end(false);
        f.HotKey1->repaint();
        f.HotKey1->home(false);
        return f.HotKey1->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    };
    // A single letter surely fits, so its left edge is the mark for a text that is not scrolled.
    const int letter = startSeenFromTheEnd(Shortcut{'S', false, false, false});
    const Shortcut longest{0x74, true, true, false};
    EXPECT_EQ(startSeenFromTheEnd(longest), letter);
    EXPECT_EQ(f.HotKey1->text(), QStringLiteral("Shift+Ctrl+F5"));
    // Wider than it needs to be it is not: one pixel less and the text is cut.
    f.HotKey1->setFixedWidth(f.HotKey1->width() - 1);
    // The text now starts further left than the letter did, which means that its beginning is
    // pushed out of view.
    EXPECT_LT(startSeenFromTheEnd(longest), letter);
}

TEST_F(OptionsWindow, TabOrderFollowsTheLayout)
{
    TMainForm& f = form();
    const QList<QWidget*> expected = {f.HotKey1, f.Button1,   f.CheckBox1, f.CheckBox2,
                                      f.Edit1,   f.Button2,   f.CheckBox3, f.Edit5,
                                      f.Edit4,   f.CheckBox4, f.Edit6,     f.Edit7};
    // The focus chain is a ring through all widgets of the window. The walk goes round once from
    // HotKey1 and notes just the expected ones, so labels and containers in between do not matter.
    // CheckBox4 comes after Edit5 and Edit4 although it stands above them.
    QList<QWidget*> chain;
    QWidget* w = f.HotKey1;
    do {
        if (expected.contains(w))
            chain.append(w);
        w = w->nextInFocusChain();
    } while (w != f.HotKey1);
    EXPECT_EQ(chain, expected);
}

TEST_F(OptionsWindow, UseProxyEnablesTheProxyGroupAndLeavesTheFolderRowAlone)
{
    TMainForm& f = form();
    const QList<QWidget*> proxyControls = {f.Edit4,  f.Edit5,  f.Edit6,  f.Edit7,
                                           f.Label7, f.Label8, f.Label9, f.Label10};
    // The box starts cleared, so the first click ticks it and the second clears it. The loop value
    // is the state expected after the click.
    for (const bool tick : {true, false}) {
        SCOPED_TRACE(tick ? "ticked" : "cleared");
        click(f.CheckBox4);
        EXPECT_EQ(f.CheckBox4->isChecked(), tick);
        for (QWidget* w : proxyControls)
            EXPECT_EQ(w->isEnabled(), tick) << w->objectName().toStdString();
        EXPECT_FALSE(f.Button2->isEnabled());
        EXPECT_FALSE(f.Edit1->isEnabled());
        // Still pending after the second click, although the box is back where it began: an edit
        // counts as a change without a comparison with the stored value.
        EXPECT_TRUE(f.ApplyPending());
    }
    click(f.CheckBox2);
    EXPECT_TRUE(f.Edit1->isEnabled());
    EXPECT_TRUE(f.Button2->isEnabled());
    EXPECT_FALSE(f.Edit5->isEnabled()) << "the folder row leaves the proxy group alone";
}

TEST_F(OptionsWindow, PortFieldTakesDigitsOnly)
{
    TMainForm& f = form();
    // The port field is disabled until the proxy is switched on, and a disabled field would not
    // take the keys.
    click(f.CheckBox4);
    f.Edit4->setFocus();
    QTest::keyClick(f.Edit4, Qt::Key_8);
    // Dropped without disturbing the input around it: 8, A, 0 leaves "80".
    QTest::keyClick(f.Edit4, Qt::Key_A);
    QTest::keyClick(f.Edit4, Qt::Key_0);
    QTest::keyClicks(f.Edit4, QStringLiteral(" -x."));
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("80"));
    QTest::keyClick(f.Edit4, Qt::Key_Backspace);
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("8"));
    // The cursor moves in front of the 8, so the 5 goes in before it. It then stands between the
    // two digits, and the Delete below takes the 8 and leaves "5".
    QTest::keyClick(f.Edit4, Qt::Key_Left);
    QTest::keyClick(f.Edit4, Qt::Key_5);
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("58")) << "cursor keys still move";

    // Editing and moving keys work as in every other field.
    QTest::keyClick(f.Edit4, Qt::Key_Delete);
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("5")) << "Delete removes the digit after the cursor";
    // The letter that was refused on its own has to get through together with Ctrl. The 9 then
    // replaces the selected text.
    QTest::keyClick(f.Edit4, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.Edit4, Qt::Key_9);
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("9")) << "Ctrl+A selects all";
    QTest::keyClick(f.Edit4, Qt::Key_Tab);
    EXPECT_FALSE(f.Edit4->hasFocus()) << "Tab leaves the field";
    EXPECT_NE(QApplication::focusWidget(), f.Edit4);
}

TEST_F(OptionsWindow, EditingMarksChangesPendingAndOkSavesThem)
{
    TMainForm& f = form();
    ASSERT_FALSE(f.ApplyPending());
    // The login field is on the second tab and can take the focus once that tab is in front.
    f.PageControl1->setCurrentWidget(f.TabAccount);
    f.Edit2->setFocus();
    QTest::keyClicks(f.Edit2, QStringLiteral("alice"));
    EXPECT_TRUE(f.ApplyPending()) << "typing only a login enables Apply";

    click(f.Button3); // OK
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(f.HiddenToTray);
    // Read from the store and not from the field, which would show the typed name even if nothing
    // had been saved.
    EXPECT_EQ(stored(QStringLiteral("Account"), QStringLiteral("login")).text,
              QStringLiteral("alice"));
    // OK hid the window without ending the form, so the same object comes back, with nothing left
    // to apply.
    f.RestoreFromTray();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.ApplyPending());
}

TEST_F(OptionsWindow, ApplySavesAndKeepsTheWindowOpen)
{
    TMainForm& f = form();
    // The box is ticked at the start, so one click clears it and the value to be saved is 0.
    click(f.CheckBox3);
    ASSERT_TRUE(f.ApplyPending());
    click(f.Button5);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.ApplyPending());
    EXPECT_EQ(stored(QStringLiteral("Config"), QStringLiteral("clipboard")).text,
              QStringLiteral("0"));
    // The settings in memory must follow the store, since the form goes on working with them after
    // Apply.
    EXPECT_EQ(f.settings().get(QStringLiteral("clipboard")).number(), 0);
}

TEST_F(OptionsWindow, CancelBringsBackWhatIsStored)
{
    TMainForm& f = form();
    click(f.CheckBox4);
    // Saved first, so that the stored state differs from the one at first start. Otherwise Cancel
    // could pass by simply resetting the controls to their defaults.
    click(f.Button5); // proxy on, stored
    ASSERT_TRUE(f.settings().get(QStringLiteral("proxy")).isOn());

    click(f.CheckBox4);
    EXPECT_FALSE(f.Edit5->isEnabled());
    click(f.Button4); // Cancel
    EXPECT_TRUE(f.CheckBox4->isChecked());
    // Setting the box back is not enough: the fields that depend on it must be enabled again as
    // well.
    EXPECT_TRUE(f.Edit5->isEnabled());
    EXPECT_FALSE(f.ApplyPending());
    EXPECT_FALSE(f.isVisible());
}

TEST_F(OptionsWindow, CancelKeepsATypedLoginWhileNoAccountIsStored)
{
    TMainForm& f = form();
    f.Edit2->setText(QStringLiteral("bob"));
    click(f.Button4);
    EXPECT_EQ(f.Edit2->text(), QStringLiteral("bob"));
    // The name stays in the field but has not reached the settings, so Cancel did not save it.
    EXPECT_TRUE(f.settings().get(QStringLiteral("login")).text().isEmpty());
}

// Runs the folder picker; `inDialog` sees the dialog, then it is cancelled.
void cancelFolderPicker(TMainForm& f, const std::function<void(QFileDialog*)>& inDialog)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    // The picker blocks the call that opens it until it is closed, so the work on it has to be
    // done from a timer that fires meanwhile. The captured locals outlive the timer's use of them,
    // as all end with this function.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                // The timer can fire again before the dialog has gone, and the caller's checks
                // should run once.
                if (!seen)
                    inDialog(dialog);
                seen = true;
                dialog->reject();
            }
        }
    });
    // Must come before the next call, which does not return while the picker is open.
    poll.start();
    f.Button2Click();
    EXPECT_TRUE(seen) << "the folder picker did not open";
}

TEST_F(OptionsWindow, FolderPickerStartsAtTheStoredFolderAndCancelPutsItBack)
{
    TMainForm& f = form();
    const QString storedFolder = fixture.home().path() + QStringLiteral("/shots");
    // The folder has to exist, or the picker could not start in it.
    QDir().mkpath(storedFolder);
    click(f.CheckBox2);
    f.Edit1->setText(storedFolder);
    click(f.Button5);
    ASSERT_EQ(f.settings().get(QStringLiteral("save_to")).text(), storedFolder);

    // Typed but not applied, so field and store now differ. This shows which of the two the picker
    // starts from.
    f.Edit1->setText(QStringLiteral("/somewhere/typed"));
    cancelFolderPicker(f, [&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Please, Select Folder"));
        // Both sides are resolved to their real path, so a link somewhere in the home folder's
        // path does not matter.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(storedFolder).canonicalPath());
    });
    EXPECT_EQ(f.Edit1->text(), storedFolder);
}

TEST_F(OptionsWindow, FolderPickerCancelledForAMissingFolderEmptiesTheFieldAndApplyKeepsTheStore)
{
    TMainForm& f = form();
    const QString gone = fixture.home().path() + QStringLiteral("/gone");
    QDir().mkpath(gone);
    click(f.CheckBox2);
    f.Edit1->setText(gone);
    click(f.Button5);
    // Removed after it was stored, so the setting now names a folder that is no longer there.
    QDir(gone).removeRecursively();

    cancelFolderPicker(f, [](QFileDialog*) {});
    EXPECT_TRUE(f.Edit1->text().isEmpty());
    // Applying with the empty field must not wipe the stored path. The field is filled from the
    // store again afterwards.
    click(f.Button5);
    EXPECT_EQ(stored(QStringLiteral("Config"), QStringLiteral("save_to")).text, gone);
    EXPECT_EQ(f.Edit1->text(), gone);
}

TEST_F(OptionsWindow, OkStoresTheKeyCombinationInTheFieldWithoutSetKey)
{
    TMainForm& f = form();
    Shortcut shortcut;
    shortcut.key = 0x74; // F5
    shortcut.ctrl = true;
    shortcut.shift = true;
    f.HotKey1->setShortcut(shortcut);
    EXPECT_FALSE(f.ApplyPending()) << "the key field has no change notification";
    // OK saves even with nothing marked as pending. If it relied on that mark, the new combination
    // would be lost.
    click(f.Button3);
    EXPECT_EQ(stored(QStringLiteral("Config"), QStringLiteral("hotkey")).text,
              QStringLiteral("Shift+Ctrl+F5"));
    EXPECT_EQ(f.HotKey1->shortcut(), shortcut);
}

} // namespace options_window_test
