#include "platform/Clipboard.h"

#include "platform/x11/Backends.h"
#include "platform/x11/X11Connection.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

namespace platform {

namespace {

// Whether `window` was made by this program's own X connection.
bool isOurs(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    // The server gives each client a base and a mask of the bits it may fill in. With base
    // 0x04a00000 and mask 0x001fffff, window 0x04a00007 reduces to the base and is ours;
    // 0x04c00007 reduces to 0x04c00000 and is not.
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
        if (!x11::connection())
            return clipboard->text(QClipboard::Clipboard) == text;
        return weHoldIt();
    }

    bool setImage(const QImage& picture) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        // Qt offers an image to X programs as image/png, among other types.
        clipboard->setImage(picture, QClipboard::Clipboard);
        if (!x11::connection())
            return !clipboard->image(QClipboard::Clipboard).isNull();
        return weHoldIt();
    }

private:
    static bool weHoldIt()
    {
        // Qt only warns when the server refuses the selection (a stale timestamp); ask the
        // server who holds it now.
        xcb_connection_t* c = x11::connection();
        const xcb_atom_t selection = x11::atom("CLIPBOARD");
        const x11::Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        return owner && isOurs(c, owner->owner);
    }
};

xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection)
{
    const x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    // A failed request counts as a selection that nobody owns.
    return owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// An input-only window of our own that receives the manager's answer; gone with this object.
class RequestorWindow
{
public:
    explicit RequestorWindow(xcb_connection_t* c) : c_(c), id_(xcb_generate_id(c))
    {
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, x11::rootWindow(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    ~RequestorWindow()
    {
        xcb_destroy_window(c_, id_);
        // xcb buffers requests; the flush sends the destruction now instead of with some later
        // request.
        xcb_flush(c_);
    }
    RequestorWindow(const RequestorWindow&) = delete;
    RequestorWindow& operator=(const RequestorWindow&) = delete;
    xcb_window_t id() const { return id_; }

private:
    xcb_connection_t* c_;
    xcb_window_t id_;
};

// Ends `loop` when the manager's SelectionNotify for `requestor` comes in.
class ManagerAnswer final : public QAbstractNativeEventFilter
{
public:
    ManagerAnswer(xcb_window_t requestor, QEventLoop& loop) : requestor_(requestor), loop_(loop)
    {
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }
    ~ManagerAnswer() override
    {
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(this);
    }
    ManagerAnswer(const ManagerAnswer&) = delete;
    ManagerAnswer& operator=(const ManagerAnswer&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, as a SelectionNotify normally is: 31
        // arrives as 159, and the mask brings it back to 31.
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
            return false;
        const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
        if (notify->requestor != requestor_)
            return false;
        // A notify without a property is the manager's refusal: answered, but nothing saved.
        saved_ = notify->property != XCB_ATOM_NONE;
        answered_ = true;
        loop_.quit();
        return true;
    }
    bool answered() const { return answered_; }
    bool saved() const { return saved_; }

private:
    xcb_window_t requestor_;
    QEventLoop& loop_;
    bool answered_ = false;
    bool saved_ = false;
};

} // namespace

std::unique_ptr<Clipboard> x11::createClipboard()
{
    return std::make_unique<QtClipboard>();
}

bool handClipboardToManager(int limitMs)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    xcb_connection_t* c = x11::connection();
    if (!clipboard || !c)
        return false;
    // When another program owns the clipboard there is nothing of ours to save, and returning here
    // keeps the clear() below from wiping its text.
    if (!isOurs(c, selectionOwner(c, x11::atom("CLIPBOARD"))))
        return false;
    bool saved = false;
    if (selectionOwner(c, x11::atom("CLIPBOARD_MANAGER")) != xcb_window_t{XCB_WINDOW_NONE}) {
        const RequestorWindow requestor(c);
        QEventLoop loop;
        // Declared after the window and the loop, so it is destroyed first and its reference to
        // the loop stays valid throughout.
        const ManagerAnswer answer(requestor.id(), loop);
        xcb_convert_selection(c, requestor.id(), x11::atom("CLIPBOARD_MANAGER"),
                              x11::atom("SAVE_TARGETS"), x11::atom("_VANTELO_SAVED"),
                              XCB_CURRENT_TIME);
        xcb_flush(c);
        // Bounds the wait when no answer comes; saved() then stays false. With the loop as
        // context, a timer still pending when the loop is destroyed never fires.
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        // The manager asks for the text while we wait; those requests need the event loop.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        saved = answer.saved();
    }
    // Ours no longer: a manager that keeps copies takes over the empty clipboard with its own.
    clipboard->clear(QClipboard::Clipboard);
    // False here means that the clipboard was emptied without a confirmed save, while the early
    // returns above leave it untouched.
    return saved;
}

} // namespace platform
