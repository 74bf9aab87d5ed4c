/*
 * Turns hotkey requests into passive key grabs on the X root window and reports matching presses
 * as hotKeyPressed. registerHotKey maps a key code to a keysym, the keysym to the keyboard's key
 * codes and the modifiers to X bits, then grabs each key once per lock state. Presses arrive
 * through Qt's native event filter, which compares them with the stored registrations and queues
 * the signal. The grabs live on the connection from x11::connection, so each registration keeps a
 * list of its own to take them back.
 */
#include "platform/GlobalHotkeys.h"
#include "platform/x11/Backends.h"
#include "platform/x11/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <map>
#include <vector>

namespace platform {
namespace {

using x11::Reply;

struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// Only the core modifier bits; XKB puts the keyboard group above them.
constexpr uint16_t CoreModifierBits = 0xFF;

// The keysym of a key code of the program's numbering; 0 for codes without one.
xcb_keysym_t keysymOf(quint32 key)
{
    // Letters and digits run in step in both numberings, so an offset is enough: 'C' is two past
    // 'A' and gives XK_c.
    if (key >= 'A' && key <= 'Z')
        return XK_a + (key - 'A'); // keysyms of the unshifted level
    if (key >= '0' && key <= '9')
        return XK_0 + (key - '0');
    if (key >= 0x60 && key <= 0x69)
        return XK_KP_0 + (key - 0x60);
    // Covers 24 function keys: 0x74 is four past 0x70 and gives XK_F5.
    if (key >= 0x70 && key <= 0x87)
        return XK_F1 + (key - 0x70);
    switch (key) {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0C:
        return XK_KP_Begin;
    case 0x0D:
        return XK_Return;
    case 0x10:
        return XK_Shift_L;
    case 0x11:
        return XK_Control_L;
    case 0x12:
        return XK_Alt_L;
    case 0x13:
        return XK_Pause;
    case 0x14:
        return XK_Caps_Lock;
    case 0x1B:
        return XK_Escape;
    case 0x20:
        return XK_space;
    case 0x21:
        return XK_Prior;
    case 0x22:
        return XK_Next;
    case 0x23:
        return XK_End;
    case 0x24:
        return XK_Home;
    case 0x25:
        return XK_Left;
    case 0x26:
        return XK_Up;
    case 0x27:
        return XK_Right;
    case 0x28:
        return XK_Down;
    case 0x2C:
        return XK_Print;
    case 0x2D:
        return XK_Insert;
    case 0x2E:
        return XK_Delete;
    case 0x6A:
        return XK_KP_Multiply;
    case 0x6B:
        return XK_KP_Add;
    case 0x6D:
        return XK_KP_Subtract;
    case 0x6E:
        return XK_KP_Decimal;
    case 0x6F:
        return XK_KP_Divide;
    case 0x90:
        return XK_Num_Lock;
    case 0x91:
        return XK_Scroll_Lock;
    case 0xBA:
        return XK_semicolon;
    case 0xBB:
        return XK_equal;
    case 0xBC:
        return XK_comma;
    case 0xBD:
        return XK_minus;
    case 0xBE:
        return XK_period;
    case 0xBF:
        return XK_slash;
    case 0xC0:
        return XK_grave;
    case 0xDB:
        return XK_bracketleft;
    case 0xDC:
        return XK_backslash;
    case 0xDD:
        return XK_bracketright;
    case 0xDE:
        return XK_apostrophe;
    default:
        return 0;
    }
}

// One keysym can sit on several keys, or on none, in which case the result is empty. xcb returns a
// list closed by XCB_NO_SYMBOL, or null when nothing matches; repeats are dropped so that callers
// do not grab a key twice.
std::vector<xcb_keycode_t> keycodesOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym)
{
    std::vector<xcb_keycode_t> keycodes;
    if (keysym == 0)
        return keycodes;
    Reply<xcb_keycode_t> list(xcb_key_symbols_get_keycode(symbols, keysym));
    for (const xcb_keycode_t* k = list.get(); k && *k != XCB_NO_SYMBOL; ++k) {
        if (std::find(keycodes.begin(), keycodes.end(), *k) == keycodes.end())
            keycodes.push_back(*k);
    }
    return keycodes;
}

// The modifier bit that the keyboard's modifier mapping gives to any of `keysyms`; 0 if none.
uint16_t modifierMaskOf(xcb_connection_t* c, xcb_key_symbols_t* symbols,
                        std::initializer_list<xcb_keysym_t> keysyms)
{
    Reply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!mapping)
        return 0;
    std::vector<xcb_keycode_t> wanted;
    for (xcb_keysym_t keysym : keysyms) {
        const auto codes = keycodesOf(symbols, keysym);
        wanted.insert(wanted.end(), codes.begin(), codes.end());
    }
    // The reply is a flat table of eight rows, Shift, Lock and Control followed by Mod1 to Mod5,
    // each perModifier long. With four per row, a match at index 13 lies in row 3 and yields 1 <<
    // 3, the Mod1 bit.
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            // Unused slots in a row hold 0, which is no key.
            if (code != 0 && std::find(wanted.begin(), wanted.end(), code) != wanted.end())
                return uint16_t(1u << modifier);
        }
    }
    return 0;
}

// One hotkey as the server knows it. A press is compared with keycodes and modifiers, while grabs
// lists the exact pairs asked for, lock variants included, since an ungrab must name the same pair
// as its grab.
struct Registration
{
    std::vector<xcb_keycode_t> keycodes;
    uint16_t modifiers = 0; // X modifier bits, lock bits excluded
    uint16_t lockBits = 0;  // Caps Lock and Num Lock bits, ignored when matching a press
    std::vector<std::pair<xcb_keycode_t, uint16_t>> grabs;

    bool matches(xcb_keycode_t keycode) const
    {
        return std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end();
    }
};

class X11Hotkeys : public GlobalHotkeys, public QAbstractNativeEventFilter
{
public:
    X11Hotkeys()
    {
        if (auto* app = QCoreApplication::instance())
            app->installNativeEventFilter(this);
    }

    ~X11Hotkeys() override
    {
        xcb_connection_t* c = x11::connection();
        if (!c)
            return;
        // Grabs end with the connection, not with this object, so without this the keys would stay
        // taken.
        for (const auto& [id, registration] : registrations_)
            ungrab(c, registration.grabs);
        xcb_flush(c);
    }

    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    quint32 addAtom(const QString& name) override
    {
        if (!x11::connection())
            return 0;
        return x11::atom(name.toUtf8().constData());
    }

    // X atoms live as long as the server; there is nothing to give back.
    void deleteAtom(quint32) override {}

    bool registerHotKey(quint32 id, quint32 modifiers, quint32 virtualKey) override
    {
        xcb_connection_t* c = x11::connection();
        if (!c)
            return false;
        // The old registration goes first, so a call that fails below leaves the identifier
        // without a hotkey. It also frees the map slot, as emplace would not overwrite an entry.
        unregisterHotKey(id);
        if (modifiers & ~quint32(ModAlt | ModControl | ModShift))
            return false;

        KeySymbols symbols(xcb_key_symbols_alloc(c));
        if (!symbols)
            return false;
        Registration registration;
        registration.keycodes = keycodesOf(symbols.get(), keysymOf(virtualKey));
        if (registration.keycodes.empty())
            return false;

        // Which modifier bit Alt has is a matter of the keyboard mapping; Mod1 is the usual place
        // when the mapping names none.
        uint16_t altBit = modifierMaskOf(c, symbols.get(), {XK_Alt_L, XK_Alt_R, XK_Meta_L});
        if (altBit == 0)
            altBit = XCB_MOD_MASK_1;
        const uint16_t numLockBit = modifierMaskOf(c, symbols.get(), {XK_Num_Lock});
        if (modifiers & ModShift)
            registration.modifiers |= XCB_MOD_MASK_SHIFT;
        if (modifiers & ModControl)
            registration.modifiers |= XCB_MOD_MASK_CONTROL;
        if (modifiers & ModAlt)
            registration.modifiers |= altBit;
        registration.lockBits = uint16_t(XCB_MOD_MASK_LOCK | numLockBit);

        // This program holds the combination already under another identifier.
        for (const auto& [otherId, other] : registrations_) {
            // The server lets one client grab the same combination again, so this clash must be
            // found here. One shared key is enough for it, and lock bits play no part.
            if (other.modifiers == registration.modifiers &&
                std::any_of(other.keycodes.begin(), other.keycodes.end(),
                            [&](xcb_keycode_t k) { return registration.matches(k); }))
                return false;
        }

        // The same combination with every state of Caps Lock and Num Lock.
        std::vector<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
        // Without a Num Lock bit two variants do. With Num Lock on 0x10, Ctrl+Shift (0x05) is
        // grabbed as 0x05, 0x07, 0x15 and 0x17.
        if (numLockBit != 0 && numLockBit != XCB_MOD_MASK_LOCK) {
            variants.push_back(numLockBit);
            variants.push_back(uint16_t(XCB_MOD_MASK_LOCK | numLockBit));
        }

        const xcb_window_t root = x11::rootWindow();
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t keycode : registration.keycodes) {
            for (uint16_t variant : variants) {
                const uint16_t state = uint16_t(registration.modifiers | variant);
                // Noted before the server has answered, so that a refusal can undo the whole set.
                registration.grabs.emplace_back(keycode, state);
                // Presses go to the root window, never to whichever of our windows has focus.
                cookies.push_back(xcb_grab_key_checked(c, 0, root, state, keycode,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
        bool refused = false;
        // The requests are all sent before the first answer is awaited, which spares a round trip
        // per grab. Every cookie is checked even after a refusal, so that no error stays unclaimed
        // in xcb.
        for (xcb_void_cookie_t cookie : cookies) {
            Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
            refused = refused || error != nullptr;
        }
        // One refused variant fails the whole hotkey; otherwise it would work only in some lock
        // states.
        if (refused) {
            // Ungrabbing a combination another client holds leaves that client's grab alone.
            ungrab(c, registration.grabs);
            xcb_flush(c);
            return false;
        }
        registrations_.emplace(id, std::move(registration));
        return true;
    }

    bool unregisterHotKey(quint32 id) override
    {
        const auto found = registrations_.find(id);
        if (found == registrations_.end())
            return false;
        if (xcb_connection_t* c = x11::connection()) {
            ungrab(c, found->second.grabs);
            xcb_flush(c);
        }
        registrations_.erase(found);
        return true;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
            return false;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // Grabbed presses are reported against the root window; those for the program's own
        // windows go on to Qt.
        if (press->event != x11::rootWindow())
            return false;
        for (const auto& [id, registration] : registrations_) {
            // Ctrl with Num Lock on and a second layout active may arrive as 0x2014: the first
            // mask leaves 0x14, and removing lock bits 0x12 leaves 0x04, plain Ctrl.
            const uint16_t state =
                uint16_t(press->state & CoreModifierBits & ~registration.lockBits);
            if (state == registration.modifiers && registration.matches(press->detail)) {
                // Queued, so that a handler may change the registrations or run a nested loop.
                QMetaObject::invokeMethod(
                    this, [this, id = id] { emit hotKeyPressed(id); }, Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    }

private:
    // Only queues the requests; the caller flushes, or they could linger in the output buffer.
    static void ungrab(xcb_connection_t* c,
                       const std::vector<std::pair<xcb_keycode_t, uint16_t>>& grabs)
    {
        const xcb_window_t root = x11::rootWindow();
        for (const auto& [keycode, state] : grabs)
            xcb_ungrab_key(c, keycode, root, state);
    }

    std::map<quint32, Registration> registrations_;
};

} // namespace

std::unique_ptr<GlobalHotkeys> x11::createHotkeys()
{
    return std::make_unique<X11Hotkeys>();
}

} // namespace platform
