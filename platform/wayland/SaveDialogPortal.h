#pragma once

#include <QString>
#include <qwindowdefs.h>

#include <optional>

namespace platform {

// The desktop portal's file chooser asked where to save a file, over the X window `parent`
// (XWayland's), starting in `folder` with the name `suggestedName`. The chosen path, empty when
// the user cancelled; none when the desktop offers no file chooser.
std::optional<QString> chooseSavePathThroughPortal(WId parent, const QString& suggestedName,
                                                   const QString& folder);

} // namespace platform
