#pragma once

#include "platform/ScreenCopy.h"

#include <QImage>
#include <QString>

namespace platform {

// One screen's output's pixels from KWin, through its ScreenShot2 interface: raw pixels through a
// pipe, no file. KWin answers only programs whose installed desktop entry asks for the interface
// (X-KDE-DBUS-Restricted-Interfaces). False, with `reason` set, where KWin is not there, refuses,
// or sends a layout this copy does not take.
bool copyScreenThroughKWin(const QScreen* screen, QImage& picture, QString* reason,
                           const ScreenCopyAbandon* abandon = nullptr);

// True while KWin is on the session bus: its copy is worth a try.
bool kwinOnBus();

} // namespace platform
