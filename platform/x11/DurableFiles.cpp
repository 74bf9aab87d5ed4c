/*
 * Replaces a file's contents in one step and pushes them to disk, and keeps folders for private
 * files closed to other users. writeFileAtomically readies the folder, fills a temporary file,
 * syncs it, lets it take the old one's place and syncs the folder last. That order matters: a name
 * made durable before its contents could point at an incomplete file after a power cut.
 */
#include "platform/x11/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool syncFolder(const QString& folder)
{
    const FileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool ensurePrivateFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isDir()) {
        // A folder an older run made, or the user, may be open to others: close it.
        struct stat st
        {
        };
        const QByteArray name = QFile::encodeName(folder);
        // lstat does not follow links, so a link to a folder, like a folder of another owner,
        // keeps its mode. A failed chmod still leaves the result true.
        if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ::chmod(name.constData(), S_IRWXU);
        return true;
    }
    if (info.exists())
        return false;
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // mkdir also fails when another process made the folder since the check above; the second look
    // counts that as success.
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
           QFileInfo(folder).isDir();
}

bool writeFileAtomically(const QString& path, const QByteArray& contents, Access access,
                         QString* reason)
{
    const auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const auto systemReason = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    const QString folder = QFileInfo(path).absolutePath();
    // Cleared because a failure that sets no errno would otherwise be reported with a stale
    // reason.
    errno = 0;
    if (access == Access::UserOnly ? !ensurePrivateFolder(folder) : !QDir().mkpath(folder))
        return fail(errno ? systemReason() : QStringLiteral("Not a folder"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (access == Access::UserOnly && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        const QString why = systemReason();
        file.cancelWriting();
        return fail(why);
    }
    if (file.write(contents) != contents.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (::fsync(file.handle()) != 0) {
        const QString why = systemReason();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    if (!syncFolder(folder))
        return fail(systemReason());
    return true;
}

} // namespace platform::files
