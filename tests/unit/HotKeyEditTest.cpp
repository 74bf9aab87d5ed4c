/*
 * Checks the field in which the user presses a hotkey, comparing both the Shortcut it stores and
 * the text it shows. Most tests run a table of key events, with a new field for each case that
 * already holds a combination, so that a change and its absence can both be seen. Modifier keys
 * only alter the text while they are held; a key that can complete the combination alters the
 * stored value. The tests about focus and window shortcuts put the field between two buttons in a
 * real, active window.
 */
#include "settings/HotKeyEdit.h"

#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

// Found by the test framework through Shortcut's namespace.
static void PrintTo(const Shortcut& s, std::ostream* os)
{
    *os << "{key 0x" << std::hex << s.key << std::dec << (s.shift ? " Shift" : "")
        << (s.ctrl ? " Ctrl" : "") << (s.alt ? " Alt" : "") << "}";
}

namespace hot_key_edit_test {

// Short names keep the tables below readable. Keypad is no key the user holds: Qt sets it on
// events that come from the numeric pad.
constexpr Qt::KeyboardModifiers None = Qt::NoModifier;
constexpr Qt::KeyboardModifiers Alt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers Keypad = Qt::KeypadModifier;

// The flags follow the key in the order Shift, Ctrl, Alt, and those left out are false, so {'Q',
// false, true} is Ctrl+Q.
const Shortcut AltS{'S', false, false, true};

// A window with a button on each side of the field, so that focus has somewhere to go.
struct Form
{
    QWidget window;
    // The window owns the three children and deletes them. They are created in this order, which
    // is also the default tab order that the focus test relies on.
    QPushButton* before = new QPushButton(QStringLiteral("before"), &window);
    HotKeyEdit* edit = new HotKeyEdit(&window);
    QPushButton* after = new QPushButton(QStringLiteral("after"), &window);

    Form()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(edit);
        layout->addWidget(after);
    }
};

TEST(HotKeyEdit, TakesTheCombinationPressed)
{
    const struct
    {
        const char* what;
        // The key as Qt reports it, with Shift already applied: Shift+1 arrives as the exclamation
        // mark and has to be traced back to '1'.
        Qt::Key key;
        // The keypad flag decides between keys that report the same symbol: an asterisk with it
        // gives 0x6A, and with Shift instead gives '8'.
        Qt::KeyboardModifiers modifiers;
        Shortcut shortcut;
        const char* text;
    } cases[] = {
        {"letter with Alt", Qt::Key_S, Alt, {'S', false, false, true}, "Alt+S"},
        // A key without Ctrl or Alt would take that key from every program: Alt is added.
        {"letter alone gets Alt", Qt::Key_Q, None, {'Q', false, false, true}, "Alt+Q"},
        {"Shift alone gets Alt", Qt::Key_Q, Shift, {'Q', true, false, true}, "Shift+Alt+Q"},
        {"Ctrl needs no Alt", Qt::Key_Q, Ctrl, {'Q', false, true}, "Ctrl+Q"},
        {"Windows key is no modifier",
         Qt::Key_S,
         Qt::MetaModifier,
         {'S', false, false, true},
         "Alt+S"},
        {"all three modifiers",
         Qt::Key_X,
         Shift | Ctrl | Alt,
         {'X', true, true, true},
         "Shift+Ctrl+Alt+X"},
        {"function key", Qt::Key_F5, Ctrl | Shift, {0x74, true, true}, "Shift+Ctrl+F5"},
        {"last function key", Qt::Key_F24, None, {0x87, false, false, true}, "Alt+F24"},
        {"digit row", Qt::Key_7, Alt, {'7', false, false, true}, "Alt+7"},
        {"keypad digit", Qt::Key_7, Alt | Keypad, {0x67, false, false, true}, "Alt+7"},
        {"shifted digit reports its symbol",
         Qt::Key_Exclam,
         Shift | Alt,
         {'1', true, false, true},
         "Shift+Alt+1"},
        {"shifted punctuation", Qt::Key_Colon, Shift | Ctrl, {0xBA, true, true}, "Shift+Ctrl+;"},
        {"punctuation", Qt::Key_BracketLeft, Ctrl, {0xDB, false, true}, "Ctrl+["},
        {"keypad operator", Qt::Key_Asterisk, Keypad, {0x6A, false, false, true}, "Alt+Num *"},
        {"shifted 8 is not the keypad",
         Qt::Key_Asterisk,
         Shift,
         {'8', true, false, true},
         "Shift+Alt+8"},
        {"keypad decimal point",
         Qt::Key_Period,
         Keypad | Ctrl,
         {0x6E, false, true},
         "Ctrl+Num Del"},
        {"navigation key", Qt::Key_PageDown, Alt, {0x22, false, false, true}, "Alt+PgDn"},
        {"keypad Enter", Qt::Key_Enter, Keypad | Ctrl, {0x0D, false, true}, "Ctrl+Enter"},
        {"Backspace with a modifier",
         Qt::Key_Backspace,
         Alt,
         {0x08, false, false, true},
         "Alt+BkSp"},
        {"Delete with modifiers",
         Qt::Key_Delete,
         Ctrl | Alt,
         {0x2E, false, true, true},
         "Ctrl+Alt+Del"},
        {"Ctrl+Tab", Qt::Key_Tab, Ctrl, {0x09, false, true}, "Ctrl+Tab"},
        {"Escape", Qt::Key_Escape, None, {0x1B, false, false, true}, "Alt+Esc"},
        {"Windows key held is left out",
         Qt::Key_S,
         Qt::MetaModifier | Alt,
         {'S', false, false, true},
         "Alt+S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HotKeyEdit edit;
        // A starting value that no case expects, so a field that ignored the key would fail.
        edit.setShortcut({0x70});
        // QLineEdit sends textEdited for the user's own editing but not for setText(), so a count
        // of 0 means the key was not typed into the field as text.
        QSignalSpy edited(&edit, &QLineEdit::textEdited);
        QTest::keyClick(&edit, c.key, c.modifiers);
        // Value and text are both needed: 7 on the digit row and 7 on the keypad both read "Alt+7"
        // but are stored as '7' and 0x67.
        EXPECT_EQ(edit.shortcut(), c.shortcut);
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.text));
        // The owner does not watch for edits; showing the combination is all the field does.
        EXPECT_EQ(edited.count(), 0);
    }
}

// The volume key comes with Alt held and the unknown key with Ctrl, so they are refused for what
// they are and not for want of a modifier.
TEST(HotKeyEdit, KeepsItsCombinationForKeysThatCannotBeOne)
{
    const struct
    {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"volume key", Qt::Key_VolumeUp, Alt}, {"menu key", Qt::Key_Menu, None},
        {"Caps Lock", Qt::Key_CapsLock, None}, {"Num Lock", Qt::Key_NumLock, None},
        {"Windows key", Qt::Key_Meta, None},   {"unknown key", Qt::Key_unknown, Ctrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HotKeyEdit edit;
        edit.setShortcut(AltS);
        // Without text: the test library has no character for some of these keys.
        QTest::sendKeyEvent(QTest::Click, &edit, c.key, QString(), c.modifiers);
        // These keys must not clear the field either; it keeps both the value and the text it had.
        EXPECT_EQ(edit.shortcut(), AltS);
        EXPECT_EQ(edit.text(), QStringLiteral("Alt+S"));
    }
}

// One key event as the windowing system delivers it; the test library's helpers would press
// and release the modifiers themselves around every key.
void send(QWidget* widget, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // The modifiers are passed on exactly as given, which lets a test imitate either way of
    // reporting them.
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(widget, &event);
}

TEST(HotKeyEdit, ShowsTheModifiersHeldUntilAKeyCompletesThem)
{
    constexpr QEvent::Type Press = QEvent::KeyPress;
    constexpr QEvent::Type Release = QEvent::KeyRelease;
    // One event and the text the field must show directly after it.
    struct Step
    {
        QEvent::Type type;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    };
    // Systems differ on whether a modifier key's event carries its own modifier; the field
    // shows the same either way.
    const struct
    {
        const char* what;
        std::vector<Step> steps;
        // The stored combination once all the steps have run; it equals the starting one unless
        // some step completed a new one.
        Shortcut after;
    } cases[] = {
        {"state before the key",
         {{Press, Qt::Key_Control, None, "Ctrl+"},
          {Press, Qt::Key_Shift, Ctrl, "Shift+Ctrl+"},
          {Release, Qt::Key_Shift, Ctrl | Shift, "Ctrl+"},
          {Release, Qt::Key_Control, Ctrl, "Alt+S"}},
         AltS},
        {"state after the key",
         {{Press, Qt::Key_Control, Ctrl, "Ctrl+"},
          {Press, Qt::Key_Shift, Ctrl | Shift, "Shift+Ctrl+"},
          {Release, Qt::Key_Shift, Ctrl, "Ctrl+"},
          {Release, Qt::Key_Control, None, "Alt+S"}},
         AltS},
        {"a key completes the combination; letting go keeps it",
         {{Press, Qt::Key_Control, None, "Ctrl+"},
          {Press, Qt::Key_Alt, Ctrl, "Ctrl+Alt+"},
          {Press, Qt::Key_D, Ctrl | Alt, "Ctrl+Alt+D"},
          {Release, Qt::Key_D, Ctrl | Alt, "Ctrl+Alt+D"},
          {Release, Qt::Key_Control, Ctrl | Alt, "Ctrl+Alt+D"},
          {Release, Qt::Key_Alt, Alt, "Ctrl+Alt+D"}},
         {'D', false, true, true}},
        {"the Windows key adds nothing",
         {{Press, Qt::Key_Meta, None, "Alt+S"},
          {Press, Qt::Key_Alt, Qt::MetaModifier, "Alt+"},
          {Release, Qt::Key_Alt, Qt::MetaModifier | Alt, "Alt+S"},
          {Release, Qt::Key_Meta, Qt::MetaModifier, "Alt+S"}},
         AltS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One field goes through all the steps of a case, because what it shows depends on the
        // modifiers pressed and released so far.
        HotKeyEdit edit;
        edit.setShortcut(AltS);
        for (const Step& step : c.steps) {
            send(&edit, step.type, step.key, step.modifiers);
            // In the first case, Ctrl and then Shift build up "Shift+Ctrl+"; letting both go
            // without another key brings back "Alt+S". In the third, D completes the combination,
            // and the releases after it no longer change the text.
            EXPECT_EQ(edit.text(), QString::fromLatin1(step.text))
                << (step.type == Press ? "press " : "release ") << step.key;
        }
        // Only a key that completes the combination changes it.
        EXPECT_EQ(edit.shortcut(), c.after);
    }
}

TEST(HotKeyEdit, EmptyShowsNone)
{
    HotKeyEdit edit;
    EXPECT_TRUE(edit.shortcut().isEmpty());
    EXPECT_EQ(edit.text(), QString());
    // "None" is only the placeholder; the text itself stays empty, so reading text() never yields
    // that word.
    EXPECT_EQ(edit.placeholderText(), QStringLiteral("None"));

    // Held modifiers over an empty field, then let go: back to nothing.
    QTest::keyPress(&edit, Qt::Key_Alt, None);
    EXPECT_EQ(edit.text(), QStringLiteral("Alt+"));
    // The release still carries its own modifier, as some systems report it, and must nevertheless
    // count as nothing held.
    QTest::keyRelease(&edit, Qt::Key_Alt, Alt);
    EXPECT_EQ(edit.text(), QString());
}

// Alone, these keys clear the field, while with Ctrl or Alt they are stored like other keys, as
// the first table shows.
TEST(HotKeyEdit, BackspaceOrDeleteAloneClears)
{
    const struct
    {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Backspace", Qt::Key_Backspace, None},
        {"Delete", Qt::Key_Delete, None},
        {"keypad Delete", Qt::Key_Delete, Keypad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HotKeyEdit edit;
        // Starts from a filled field, since clearing an empty one would prove nothing.
        edit.setShortcut({0x74, true, true});
        // Delete on the keypad carries the keypad flag, so "no modifiers" has to mean no Shift,
        // Ctrl or Alt rather than an empty set of flags.
        QTest::keyClick(&edit, c.key, c.modifiers);
        EXPECT_TRUE(edit.shortcut().isEmpty());
        EXPECT_EQ(edit.text(), QString());
    }
}

TEST(HotKeyEdit, TabAndShiftTabMoveTheFocus)
{
    Form form;
    form.edit->setShortcut(AltS);
    form.window.show();
    form.window.activateWindow();
    // A widget in an inactive window does not get the keyboard focus, so the checks on
    // focusWidget() depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));

    form.edit->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == form.edit; }));
    // Only plain Tab moves on; Ctrl+Tab is a combination the field accepts.
    QTest::keyClick(form.edit, Qt::Key_Tab, None);
    EXPECT_EQ(QApplication::focusWidget(), form.after);

    form.edit->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == form.edit; }));
    // Qt reports Shift+Tab as a key of its own, Backtab, with Shift still set.
    QTest::keyClick(form.edit, Qt::Key_Backtab, Shift);
    EXPECT_EQ(QApplication::focusWidget(), form.before);

    // Moving through the field in either direction must not store anything.
    EXPECT_EQ(form.edit->shortcut(), AltS);
}

TEST(HotKeyEdit, LeavingWhileModifiersAreHeldShowsTheCombinationAgain)
{
    Form form;
    form.edit->setShortcut(AltS);
    form.window.show();
    form.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));
    form.edit->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == form.edit; }));

    // Press without release: the key is still down when the focus leaves, so the field will not
    // see it let go and has to drop "Shift+" on losing the focus.
    QTest::keyPress(form.edit, Qt::Key_Shift, None);
    EXPECT_EQ(form.edit->text(), QStringLiteral("Shift+"));
    form.after->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == form.after; }));
    EXPECT_EQ(form.edit->text(), QStringLiteral("Alt+S"));
}

TEST(HotKeyEdit, TakesCombinationsTheWindowUsesAsShortcuts)
{
    Form form;
    QAction action(QStringLiteral("Capture"));
    action.setShortcut(QKeySequence(QStringLiteral("Alt+D")));
    // By default an action's shortcut works anywhere in the active window that holds it, so it
    // competes with the field for Alt+D.
    form.window.addAction(&action);
    QSignalSpy triggered(&action, &QAction::triggered);
    form.window.show();
    form.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));
    form.edit->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == form.edit; }));

    // Qt first offers the key to the focused widget as a shortcut override and only then tries the
    // window's shortcuts. The field has to claim it there, or the action would fire and the field
    // would get no key press.
    QTest::keyClick(form.edit, Qt::Key_D, Alt);
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(form.edit->shortcut(), (Shortcut{'D', false, false, true}));
    EXPECT_EQ(triggered.count(), 0);

    // The same keys elsewhere in the window do reach the shortcut.
    form.after->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == form.after; }));
    // Shows that the action was able to fire all along, so the count of 0 above is the field's
    // doing.
    QTest::keyClick(form.after, Qt::Key_D, Alt);
    EXPECT_EQ(triggered.count(), 1);
}

} // namespace hot_key_edit_test
