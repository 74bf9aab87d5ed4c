#pragma once

#include "platform/Clipboard.h"
#include "platform/GlobalHotkeys.h"
#include "platform/InstanceClaim.h"
#include "platform/ScreenCopy.h"

#include <QImage>
#include <QString>
#include <qwindowdefs.h>

#include <memory>

// The X server's own services, for the choice in platform/Backends.cpp. Under XWayland some of
// them serve a Wayland session as well: its windows are X windows.
namespace platform::x11 {

// The claim as a selection on the X display, which also carries `-capture` requests.
std::unique_ptr<InstanceClaim> claimInstance(QString* error);

// Key grabs on the root window.
std::unique_ptr<GlobalHotkeys> createHotkeys();

// Qt's clipboard, which the running program keeps owning.
std::unique_ptr<Clipboard> createClipboard();

// The root window's pixels of one screen's area, where the X server draws it.
bool copyScreen(const QScreen* screen, QImage& picture, QString* reason,
                const ScreenCopyAbandon* abandon);

// The same copy readied during the capture's wait; null where the root's pixels are not in the
// layout the pictures use.
std::unique_ptr<ReadiedScreenCopy> readyCopy(const QScreen* screen);

// Marks a top-level window as a dialog, which tiling window managers let float.
void markAsDialog(WId window);

} // namespace platform::x11
