#pragma once

#include <QString>

namespace platform {

// Opens an http(s) address in the user's browser; anything else is refused.
bool openInBrowser(const QString& address);

} // namespace platform
