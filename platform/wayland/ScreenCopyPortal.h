#pragma once

#include <QImage>
#include <QString>

namespace platform {

// The primary screen through the desktop portal's Screenshot interface, without asking the
// user: for a Wayland session, where an X client sees only the other X clients. The picture has
// the size of primaryScreenPixels(). False with `reason` set to a sentence for the user.
bool copyScreenThroughPortal(QImage& picture, QString* reason);

} // namespace platform
