#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Takes the screenshot file a portal named for one request: opened without following a link,
// accepted only as a plain file of this user written no earlier than `notBeforeMs` (ms since
// the epoch, read before the request), read into `bytes`, then removed wherever it lies: it
// holds the whole screen, which the user never asked to keep. A file that fails a check is not
// the program's: it is neither read nor removed, and `problem` says why.
bool takePortalFile(const QString& path, qint64 notBeforeMs, QByteArray& bytes, QString* problem);

} // namespace platform
