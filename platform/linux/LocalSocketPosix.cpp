/*
 * Removes a socket file the effective user owns and tells whether the path is now free.
 */
#include "platform/LocalSocket.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool clearStaleSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    // lstat looks at a link itself, so one is refused, not followed.
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

} // namespace platform
