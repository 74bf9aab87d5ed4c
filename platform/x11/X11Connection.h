#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <memory>

namespace platform::x11 {

// Qt's own X connection; null on platforms without one (offscreen, Wayland).
xcb_connection_t* connection();
xcb_window_t rootWindow();
xcb_atom_t atom(const char* name, bool onlyIfExists = false);

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The raw bytes of a property (any type), empty when absent.
QByteArray property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type = XCB_ATOM_ANY);

} // namespace platform::x11
