#pragma once

#include "platform/ScreenCopy.h"

#include <QImage>
#include <QString>

namespace platform {

// One screen through the desktop portal's Screenshot interface, without asking the user for a
// region: for a Wayland session, where an X client sees only the other X clients. The portal
// gives the whole desktop; the screen's part of it is cut out by the screen's place on it.
// The desktop may ask the user for permission first: its answer is awaited however long that
// takes, unless `abandon` gives the copy up. The picture has the size of
// screenPixels(screen). False with `reason` set to a sentence for the user (none when
// abandoned).
bool copyScreenThroughPortal(const QScreen* screen, QImage& picture, QString* reason,
                             const ScreenCopyAbandon* abandon);

} // namespace platform
