/*
 * Lets one copy of the program claim an X screen, and lets a later copy ask the running one to
 * capture. claimInstance opens a connection of its own, and the constructor tries at once to take
 * the selection. A copy that finds it taken can use askHolderToCapture, which sends a client
 * message to the owner's window; a copy that holds it can use listen, after which incoming
 * messages become captureRequested signals. All of this runs on that private connection, so Qt's
 * event loop learns of its events only through the socket notifier.
 */
#include "platform/InstanceClaim.h"

#include "platform/x11/Backends.h"
#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

using x11::Reply;

struct ConnectionCloser
{
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Held through the ownership of a selection named after the program and the screen. Taking it
// happens under a server grab, so of two processes starting at the same instant exactly one
// sees it free. The holder's selection window also receives the capture requests, as client
// messages; the X server drops the selection when the holder's connection ends, so a crashed
// copy leaves nothing behind.
class InstanceClaimX11 final : public InstanceClaim
{
public:
    InstanceClaimX11(Connection connection, xcb_screen_t* screen, int screenNumber)
        : connection_(std::move(connection)), root_(screen->root)
    {
        xcb_connection_t* c = connection_.get();
        const std::string selectionName = "_VANTELO_INSTANCE_S" + std::to_string(screenNumber);
        // Both atom requests are made before either reply is awaited, so the two take one round
        // trip.
        const auto selectionCookie = xcb_intern_atom(
            c, false, static_cast<uint16_t>(selectionName.size()), selectionName.c_str());
        static constexpr char captureName[] = "_VANTELO_CAPTURE";
        const auto captureCookie =
            xcb_intern_atom(c, false, static_cast<uint16_t>(std::strlen(captureName)), captureName);

        window_ = xcb_generate_id(c);
        const uint32_t overrideRedirect = 1;
        xcb_create_window(c, 0, window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);

        Reply<xcb_intern_atom_reply_t> selection(
            xcb_intern_atom_reply(c, selectionCookie, nullptr));
        Reply<xcb_intern_atom_reply_t> capture(xcb_intern_atom_reply(c, captureCookie, nullptr));
        // Without a selection atom the owner query in tryToTake fails, and the claim counts as not
        // held.
        selection_ = selection ? selection->atom : xcb_atom_t{XCB_ATOM_NONE};
        captureAtom_ = capture ? capture->atom : xcb_atom_t{XCB_ATOM_NONE};
        tryToTake();
    }

    ~InstanceClaimX11() override
    {
        // The notifier watches the connection's descriptor, so it must go before the connection
        // closes. Destroying the window then makes the server release the selection.
        notifier_.reset();
        xcb_destroy_window(connection_.get(), window_);
        xcb_flush(connection_.get());
    }

    bool held() const override { return held_; }

    bool askHolderToCapture() override
    {
        // holder_ comes from the latest look. A false result can mean that a retry won the claim,
        // in which case held() is now true; otherwise three tries have failed.
        xcb_connection_t* c = connection_.get();
        // The holder may end between our look and our message; then the claim is free again.
        for (int attempt = 0; attempt < 3 && !held_; ++attempt) {
            if (holder_ != XCB_WINDOW_NONE) {
                xcb_client_message_event_t message{};
                message.response_type = XCB_CLIENT_MESSAGE;
                message.format = 32;
                message.window = holder_;
                message.type = captureAtom_;
                // No event mask: the event goes to the client that created the window.
                Reply<xcb_generic_error_t> error(xcb_request_check(
                    c, xcb_send_event_checked(c, false, holder_, XCB_EVENT_MASK_NO_EVENT,
                                              reinterpret_cast<const char*>(&message))));
                // No error means that the window existed and the event was sent, not that the
                // holder has acted on it.
                if (!error)
                    return true;
            }
            tryToTake();
        }
        return false;
    }

    void listen() override
    {
        if (!held_ || notifier_)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_.get()),
                                                      QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
        // Events may already sit in xcb's queue, read from the socket while a reply was awaited;
        // the notifier would not fire for those.
        readEvents();
    }

private:
    void tryToTake()
    {
        xcb_connection_t* c = connection_.get();
        xcb_grab_server(c);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
        holder_ = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
        // A failed query is not taken for a free selection: holder_ is then none, but held_ stays
        // false.
        if (owner && holder_ == XCB_WINDOW_NONE) {
            xcb_set_selection_owner(c, window_, selection_, XCB_CURRENT_TIME);
            holder_ = window_;
            held_ = true;
        }
        xcb_ungrab_server(c);
        // The ungrab must really leave the buffer, or every other client would stay frozen.
        xcb_flush(c);
    }

    void readEvents()
    {
        xcb_connection_t* c = connection_.get();
        int requests = 0;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            Reply<xcb_generic_event_t> event(raw);
            switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(raw);
                if (message->window == window_ && message->type == captureAtom_)
                    ++requests;
                break;
            }
            case XCB_SELECTION_REQUEST: {
                // The selection carries no data: refuse every conversion.
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(raw);
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                // A property of none is how the protocol says no; a silent owner would leave the
                // requestor waiting.
                notify.property = XCB_ATOM_NONE;
                xcb_send_event(c, false, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&notify));
                xcb_flush(c);
                break;
            }
            default:
                break;
            }
        }
        // A broken connection leaves its descriptor readable, so the notifier would fire without
        // end.
        if (xcb_connection_has_error(c) && notifier_)
            notifier_->setEnabled(false);
        // Signals go out once the queue is empty, one per message, so a handler that leads back
        // into readEvents meets no half-handled batch.
        for (int i = 0; i < requests; ++i)
            emit captureRequested();
    }

    Connection connection_;
    xcb_window_t root_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_window_t holder_ = XCB_WINDOW_NONE;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_atom_t captureAtom_ = XCB_ATOM_NONE;
    bool held_ = false;
    std::unique_ptr<QSocketNotifier> notifier_; // before the connection's end
};

} // namespace

std::unique_ptr<InstanceClaim> x11::claimInstance(QString* error)
{
    int screenNumber = 0;
    Connection connection(xcb_connect(nullptr, &screenNumber));
    // xcb_connect returns an object even when it fails, so the error state decides. Connection
    // still disconnects it, which xcb asks for in that case too.
    if (!connection || xcb_connection_has_error(connection.get())) {
        const char* display = std::getenv("DISPLAY");
        if (error) {
            *error = display && *display
                         ? QStringLiteral("vantelo: cannot open the X display \"%1\"")
                               .arg(QString::fromLocal8Bit(display))
                         : QStringLiteral("vantelo: cannot open an X display: DISPLAY is not set");
        }
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // DISPLAY may name a screen: ":0.1" gives screenNumber 1 and one step here.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    // screen points into setup data that the connection owns; moving the unique_ptr leaves that in
    // place.
    return std::make_unique<InstanceClaimX11>(std::move(connection), screen, screenNumber);
}

} // namespace platform
