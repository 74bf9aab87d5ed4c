/*
 * Checks the system-wide hotkey service against a real X server, with key presses made by the
 * xdotool program so that they pass through the server's key grabs. The fixture records each
 * identifier the service reports and keeps the focus in a line edit, which shows whether a key was
 * swallowed or let through. press() ends each sequence with a sentinel combination, so that a
 * missing hotkey can be told without a fixed delay. A second X connection plays a rival program
 * and reads the lock state, and a guard object switches lock keys on and off around a test.
 */
#include "platform/GlobalHotkeys.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace global_hotkeys_test {

using platform::ModAlt;
using platform::ModControl;
using platform::ModShift;

// Another program on the same display: it holds key combinations of its own and reads the
// keyboard state without going through the code under test.
class OtherXClient
{
public:
    OtherXClient() : connection_(xcb_connect(nullptr, nullptr))
    {
        // xcb_connect() hands back a connection object even on failure, so the error has to be
        // asked for. Returning here leaves symbols_ null, which connected() reports.
        if (xcb_connection_has_error(connection_.get()))
            return;
        // Key grabs are made on the root window, so they apply whichever window has the focus.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
        symbols_.reset(xcb_key_symbols_alloc(connection_.get()));
    }

    bool connected() const { return symbols_ != nullptr; }

    // Grabs one exact modifier state of the key; false when the server refuses.
    bool grab(xcb_keysym_t keysym, uint16_t modifiers)
    {
        // The list ends with XCB_NO_SYMBOL and only its first keycode is used; an empty list means
        // the keyboard has no such key.
        std::unique_ptr<xcb_keycode_t, Free> keycodes(
            xcb_key_symbols_get_keycode(symbols_.get(), keysym));
        if (!keycodes || *keycodes == XCB_NO_SYMBOL)
            return false;
        // The checked request waits for the server's verdict. No error object means the grab was
        // granted; a key and modifier state already held by another client comes back as an error.
        std::unique_ptr<xcb_generic_error_t, Free> error(xcb_request_check(
            connection_.get(),
            xcb_grab_key_checked(connection_.get(), 1, root_, modifiers, *keycodes,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        return error == nullptr;
    }

    // The modifier bits the server reports, lock modifiers included.
    uint16_t modifierState()
    {
        // The reply to a pointer query also carries the modifier mask, which makes it a way to
        // read the keyboard state without receiving key events.
        std::unique_ptr<xcb_query_pointer_reply_t, Free> reply(xcb_query_pointer_reply(
            connection_.get(), xcb_query_pointer(connection_.get(), root_), nullptr));
        // The low eight bits are the key modifiers; the mouse buttons sit above them and are cut
        // off. A failed query reads as 0.
        return reply ? uint16_t(reply->mask & 0xFF) : 0;
    }

private:
    // Replies, errors and keycode lists from xcb are allocated with malloc, so they need free()
    // and not delete.
    struct Free
    {
        void operator()(void* p) const { std::free(p); }
    };
    struct Disconnect
    {
        // Closing the connection also makes the server drop the grabs this client held, which the
        // refusal test relies on.
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    struct FreeSymbols
    {
        void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
    };

    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    // Declared after the connection, so it is freed first, while the connection it was made from
    // is still open.
    std::unique_ptr<xcb_key_symbols_t, FreeSymbols> symbols_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

void xdotoolKey(const QStringList& keys)
{
    testsupport::run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
}

// Turns a lock key on for its lifetime and off again afterwards, so that no test leaves the
// keyboard locked for the next one.
class LockKeyOn
{
public:
    LockKeyOn(OtherXClient& x, const QString& keysym) : x_(x), keysym_(keysym)
    {
        // Read before the key is pressed; both the check that the lock took effect and the wait in
        // the destructor compare with this value.
        before_ = x_.modifierState();
        xdotoolKey({keysym_});
        turnedOn_ = testsupport::waitFor([&] { return x_.modifierState() != before_; });
    }
    ~LockKeyOn()
    {
        // If the state never changed, another press could switch the lock on instead of off.
        if (!turnedOn_)
            return;
        xdotoolKey({keysym_});
        // Waits until the server reports the old state, so that the next key presses do not still
        // carry the lock bit.
        testsupport::waitFor([&] { return x_.modifierState() == before_; });
    }
    // A copy would press the lock key a second time when destroyed and so turn it on again.
    LockKeyOn(const LockKeyOn&) = delete;
    LockKeyOn& operator=(const LockKeyOn&) = delete;

    bool turnedOn() const { return turnedOn_; }

private:
    // Only a reference, so the client must outlive this object, whose destructor still uses it.
    OtherXClient& x_;
    QString keysym_;
    uint16_t before_ = 0;
    bool turnedOn_ = false;
};

// Letters are numbered by their capital's character code.
constexpr quint32 KeyD = 'D';
constexpr quint32 KeyJ = 'J';
constexpr quint32 KeyQ = 'Q';
constexpr quint32 KeyS = 'S';
constexpr quint32 KeyF9 = 0x78;
constexpr quint32 KeyZ = 'Z';

class GlobalHotkeys : public ::testing::Test
{
protected:
    // Pressed after the keys under test; when it arrives, every press before it has been seen.
    static constexpr quint32 Sentinel = 1000;

    void SetUp() override
    {
        hotkeys_ = platform::createGlobalHotkeys();
        QObject::connect(hotkeys_.get(), &platform::GlobalHotkeys::hotKeyPressed,
                         [this](quint32 id) { pressed_.push_back(id); });
        // Tests must not use Ctrl+Alt+Z or the identifier 1000 themselves, or press() would stop
        // early.
        ASSERT_TRUE(hotkeys_->registerHotKey(Sentinel, ModControl | ModAlt, KeyZ));

        // The focus is in a window that does not own the hotkeys.
        typing_.setWindowTitle(QStringLiteral("typing"));
        typing_.show();
        typing_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&typing_));
        typing_.setFocus();
        ASSERT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == &typing_; }));
    }

    // Presses `keys` one after another and gives the identifiers they delivered.
    std::vector<quint32> press(const QStringList& keys)
    {
        // Empties the record first, so the result holds only what this call caused.
        pressed_.clear();
        // press({"alt+s"}) with Alt+S under 7 records 7 and then 1000, and returns {7}. If nothing
        // is registered, only 1000 arrives and the result is empty.
        xdotoolKey(keys + QStringList{QStringLiteral("ctrl+alt+z")});
        const bool settled = testsupport::waitFor(
            [&] { return !pressed_.empty() && pressed_.back() == Sentinel; }, 10000);
        EXPECT_TRUE(settled) << "the sentinel combination never arrived";
        std::vector<quint32> ids = pressed_;
        // Without the sentinel the list is returned whole, so that the comparison in the test
        // shows what did arrive.
        if (settled)
            ids.pop_back();
        return ids;
    }

    std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
    std::vector<quint32> pressed_;
    QLineEdit typing_;
};

using Ids = std::vector<quint32>;

TEST_F(GlobalHotkeys, APressReachesTheProgramWhateverWindowHasTheFocus)
{
    ASSERT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyS));
    EXPECT_EQ(press({QStringLiteral("alt+s")}), Ids{7});
    // The press belongs to the hotkey: the focused window does not see it.
    EXPECT_EQ(typing_.text(), QString());
}

// A key grab matches one exact modifier state, and the server counts Caps Lock and Num Lock as
// modifiers, so Alt+S with a lock on is a different state from plain Alt+S.
TEST_F(GlobalHotkeys, WorksWithCapsLockAndNumLockInAnyState)
{
    ASSERT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyS));
    const struct
    {
        const char* what;
        QStringList locks;
    } cases[] = {
        {"Num Lock on", {QStringLiteral("Num_Lock")}},
        {"Caps Lock on", {QStringLiteral("Caps_Lock")}},
        {"both on", {QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the guards that refer to it, so it is still there when they are
        // destroyed, even if an assertion ends the test early.
        OtherXClient x;
        ASSERT_TRUE(x.connected());
        // Each guard remembers the state it found. With both locks, the second finds Num Lock
        // already on, and its wait for that state can succeed only if it is undone before the
        // first.
        std::vector<std::unique_ptr<LockKeyOn>> locks;
        for (const QString& lock : c.locks) {
            locks.push_back(std::make_unique<LockKeyOn>(x, lock));
            ASSERT_TRUE(locks.back()->turnedOn()) << lock.toStdString();
        }
        EXPECT_EQ(press({QStringLiteral("alt+s")}), Ids{7});
        // Off again in reverse order, back to the state before.
        while (!locks.empty())
            locks.pop_back();
    }
    EXPECT_EQ(typing_.text(), QString());
}

TEST_F(GlobalHotkeys, EachKeyOfTheNumberingReachesItsKey)
{
    const struct
    {
        quint32 modifiers;
        quint32 key;
        const char* keys;
    } cases[] = {
        {ModControl | ModShift, 0x74, "ctrl+shift+F5"},
        {0, 0x7B, "F12"},
        {ModShift | ModControl | ModAlt, 'X', "shift+ctrl+alt+x"},
        {ModAlt, '1', "alt+1"},
        {ModAlt, 0x6A, "alt+KP_Multiply"},
        {ModControl, 0xBA, "ctrl+semicolon"},
        {ModAlt, 0xDC, "alt+backslash"},
        {ModControl | ModAlt, 0x22, "ctrl+alt+Next"},
        {ModShift | ModAlt, 0x24, "shift+alt+Home"},
        {ModControl, 0x0D, "ctrl+Return"},
        {ModAlt, 0x08, "alt+BackSpace"},
        {ModAlt, 0x13, "alt+Pause"},
    };
    // Identifiers run upwards from 1 in table order and the keys are pressed in that same order,
    // so a key that reaches the wrong registration shows up as a wrong place in the list. All the
    // combinations are held at the same time.
    quint32 id = 1;
    QStringList keys;
    Ids expected;
    for (const auto& c : cases) {
        EXPECT_TRUE(hotkeys_->registerHotKey(id, c.modifiers, c.key)) << c.keys;
        keys << QString::fromLatin1(c.keys);
        expected.push_back(id++);
    }
    EXPECT_EQ(press(keys), expected);
}

TEST_F(GlobalHotkeys, OnlyTheExactModifiersCount)
{
    ASSERT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyS));
    // Fewer modifiers, more modifiers and another key must each deliver nothing; the press after
    // this shows that the registration was working.
    EXPECT_EQ(press({QStringLiteral("s"), QStringLiteral("ctrl+alt+s"),
                     QStringLiteral("shift+alt+s"), QStringLiteral("alt+d")}),
              Ids{});
    EXPECT_EQ(press({QStringLiteral("alt+s")}), Ids{7});
}

TEST_F(GlobalHotkeys, UnregisterGivesTheKeysBack)
{
    // With no modifiers the plain letter is taken, so the line edit shows directly who received
    // it.
    ASSERT_TRUE(hotkeys_->registerHotKey(7, 0, KeyQ));
    EXPECT_EQ(press({QStringLiteral("q")}), Ids{7});
    EXPECT_EQ(typing_.text(), QString());

    EXPECT_TRUE(hotkeys_->unregisterHotKey(7));
    EXPECT_EQ(press({QStringLiteral("q")}), Ids{});
    EXPECT_EQ(typing_.text(), QStringLiteral("q"));

    // An identifier can be given back once; a repeat and a number that was never registered both
    // report false.
    EXPECT_FALSE(hotkeys_->unregisterHotKey(7));
    EXPECT_FALSE(hotkeys_->unregisterHotKey(12345));
}

TEST_F(GlobalHotkeys, ANewRegistrationUnderAnIdReplacesTheOldOne)
{
    ASSERT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyS));
    ASSERT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyD));
    EXPECT_EQ(press({QStringLiteral("alt+s")}), Ids{});
    EXPECT_EQ(press({QStringLiteral("alt+d")}), Ids{7});

    // Back to the first combination: the second is let go in turn.
    ASSERT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyS));
    // Both combinations would report 7, so an Alt+D that was still held would show as {7, 7}.
    EXPECT_EQ(press({QStringLiteral("alt+d"), QStringLiteral("alt+s")}), Ids{7});
}

TEST_F(GlobalHotkeys, ACombinationAnotherProgramHoldsIsRefusedAndLeftAlone)
{
    {
        // Lives only in this block: leaving it closes the connection and so releases the key for
        // the second half of the test.
        OtherXClient other;
        ASSERT_TRUE(other.connected());
        // Only the exact state with Alt and no lock is taken. The variants with a lock on remain
        // free, so the service can be granted some of its grabs before one is refused.
        ASSERT_TRUE(other.grab(XK_F9, XCB_MOD_MASK_1));

        EXPECT_FALSE(hotkeys_->registerHotKey(7, ModAlt, KeyF9));
        EXPECT_EQ(press({QStringLiteral("alt+F9")}), Ids{});
        // The lock-key variants granted before the refusal were let go again: the other
        // program can now take the key with any modifiers.
        EXPECT_TRUE(other.grab(XK_F9, XCB_MOD_MASK_ANY));
    }
    // Once the other program is gone the combination can be had.
    EXPECT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyF9));
    EXPECT_EQ(press({QStringLiteral("alt+F9")}), Ids{7});
}

TEST_F(GlobalHotkeys, RefusesWhatItCannotGrab)
{
    ASSERT_TRUE(hotkeys_->registerHotKey(7, ModAlt, KeyS));
    const struct
    {
        const char* what;
        quint32 modifiers;
        quint32 key;
    } cases[] = {
        {"no key", ModAlt, 0},
        {"a code without a key", ModAlt, 0x88},
        {"a code past the numbering", ModAlt, 0x153},
        {"the Windows key as a modifier", 8, KeyD},
        {"a combination held under another identifier", ModAlt, KeyS},
    };
    // Each case tries identifier 8, while 7 holds Alt+S throughout, so the last one clashes on the
    // keys and not on the identifier.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(hotkeys_->registerHotKey(8, c.modifiers, c.key));
    }
    // A refused registration must leave nothing behind under its identifier.
    EXPECT_FALSE(hotkeys_->unregisterHotKey(8));
    // The registration already held is untouched.
    EXPECT_EQ(press({QStringLiteral("alt+s")}), Ids{7});
}

TEST_F(GlobalHotkeys, DestroyingTheServiceReleasesItsKeys)
{
    {
        // A second service beside the fixture's, destroyed at the end of the block without
        // unregistering anything.
        auto other = platform::createGlobalHotkeys();
        ASSERT_TRUE(other->registerHotKey(7, 0, KeyQ));
        EXPECT_TRUE(other->registerHotKey(8, ModAlt, KeyJ));
    }
    EXPECT_EQ(press({QStringLiteral("q")}), Ids{});
    EXPECT_EQ(typing_.text(), QStringLiteral("q"));
    OtherXClient x;
    ASSERT_TRUE(x.connected());
    // A grab for any modifiers is refused if a single state of the key is still held, so this also
    // covers the lock variants of Alt+J.
    EXPECT_TRUE(x.grab(XK_j, XCB_MOD_MASK_ANY));
}

TEST_F(GlobalHotkeys, TheSameNameGivesTheSameAtom)
{
    const quint32 atom = hotkeys_->addAtom(QStringLiteral("MyHotKey_1"));
    EXPECT_NE(atom, 0u);
    EXPECT_EQ(hotkeys_->addAtom(QStringLiteral("MyHotKey_1")), atom);
    EXPECT_NE(hotkeys_->addAtom(QStringLiteral("MyHotKey_2")), atom);
    hotkeys_->deleteAtom(atom);
    // The name keeps its number through a delete, so adding it again does not yield a fresh one.
    EXPECT_EQ(hotkeys_->addAtom(QStringLiteral("MyHotKey_1")), atom);
}

} // namespace global_hotkeys_test
