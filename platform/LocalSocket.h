#pragma once

#include <QString>

namespace platform {

// Makes way for a local socket at `path`: removes a socket file the user owns that an earlier
// run left behind. Anything else there (a file, a folder, a link, another user's socket) is
// left alone and the answer is false.
bool clearStaleSocket(const QString& path);

} // namespace platform
