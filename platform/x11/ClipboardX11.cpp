#include "platform/Clipboard.h"

#include "platform/x11/X11Connection.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {

namespace {

// Whether `window` was made by this program's own X connection.
bool isOurs(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    return window != XCB_WINDOW_NONE &&
           (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

class QtClipboard final : public Clipboard
{
public:
    bool setText(const QString& text) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->setText(text, QClipboard::Clipboard);
        xcb_connection_t* c = x11::connection();
        if (!c)
            return clipboard->text(QClipboard::Clipboard) == text;
        // Qt only warns when the server refuses the selection (a stale timestamp); ask the
        // server who holds it now.
        const xcb_atom_t selection = x11::atom("CLIPBOARD");
        const x11::Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        return owner && isOurs(c, owner->owner);
    }
};

} // namespace

std::unique_ptr<Clipboard> createClipboard()
{
    return std::make_unique<QtClipboard>();
}

} // namespace platform
