#pragma once

#include "platform/ScreenCopy.h"

#include <QImage>
#include <QString>

#include <memory>

namespace platform {

// One screen's output's pixels straight from a wlroots compositor, through its screencopy
// protocol, into memory shared with it: no file and no PNG on the way. The picture has the size
// of screenPixels(screen). False, with `reason` set, where the compositor offers no such copy,
// the output cannot be told apart, or the pixels come in a layout this copy does not take.
bool copyScreenThroughScreencopy(const QScreen* screen, QImage& picture, QString* reason,
                                 const ScreenCopyAbandon* abandon = nullptr);

// The same copy readied on a worker thread while the capture waits: connection, output and
// shared memory are there when the copy is asked for.
std::unique_ptr<ReadiedScreenCopy> readyScreencopy(const QScreen* screen);

} // namespace platform
