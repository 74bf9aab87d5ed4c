#include "platform/linux/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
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
        if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ::chmod(name.constData(), S_IRWXU);
        return true;
    }
    if (info.exists())
        return false;
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
           QFileInfo(folder).isDir();
}

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Removes the temporary file unless it was put in place.
class Temporary
{
public:
    explicit Temporary(QByteArray path) : path_(std::move(path)) {}
    ~Temporary()
    {
        if (!path_.isEmpty())
            ::unlink(path_.constData());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    const char* path() const { return path_.constData(); }
    void placed() { path_.clear(); }

private:
    QByteArray path_;
};

bool writeAll(int fd, const QByteArray& contents)
{
    qsizetype done = 0;
    while (done < contents.size()) {
        const ssize_t n =
            ::write(fd, contents.constData() + done, std::size_t(contents.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

std::optional<QString> finalTarget(const QString& path, QString* reason)
{
    // As the kernel allows in one path: beyond that, links lead in a circle.
    constexpr int mostLinks = 40;
    QByteArray current = QFile::encodeName(path);
    for (int followed = 0; followed <= mostLinks; ++followed) {
        QByteArray next(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(current.constData(), next.data(), std::size_t(next.size()));
        if (n < 0) {
            // No link (or nothing) there: this is the file.
            if (errno == EINVAL || errno == ENOENT)
                return QFile::decodeName(current);
            if (reason)
                *reason = systemReason(errno);
            return std::nullopt;
        }
        next.truncate(n);
        if (!next.startsWith('/')) {
            const qsizetype slash = current.lastIndexOf('/');
            next = (slash < 0 ? QByteArray(".") : current.left(slash)) + '/' + next;
        }
        current = next;
    }
    if (reason)
        *reason = systemReason(ELOOP);
    return std::nullopt;
}

bool writeFileAtomically(const QString& path, const QByteArray& contents, Access access,
                         QString* reason)
{
    const auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    // A link in the file's place is followed to the file it finally points to, which is the one
    // replaced. Its folder is the user's own business: neither made nor closed here.
    const std::optional<QString> resolved = finalTarget(path, reason);
    if (!resolved)
        return false;
    const QString target = *resolved;
    const bool linked = QFileInfo(target).absoluteFilePath() != QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    if (QFileInfo(folder).exists() && !QFileInfo(folder).isDir())
        return fail(systemReason(ENOTDIR));
    errno = 0;
    if (linked) {
        if (!QFileInfo(folder).isDir())
            return fail(systemReason(ENOENT));
    } else if (access == Access::UserOnly ? !ensurePrivateFolder(folder) : !QDir().mkpath(folder)) {
        return fail(errno ? systemReason(errno) : QStringLiteral("Not a folder"));
    }

    const QByteArray name = QFile::encodeName(target);
    QByteArray pattern = name + ".XXXXXX";
    const FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC)); // made 0600
    if (fd.get() < 0)
        return fail(systemReason(errno));
    Temporary temporary(pattern);
    mode_t mode = S_IRUSR | S_IWUSR;
    // A file of the program's own is kept private; a file the user linked keeps its mode.
    if (access == Access::Default || linked) {
        struct stat st
        {
        };
        if (::stat(name.constData(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else if (access == Access::Default) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), contents) || ::fsync(fd.get()) != 0)
        return fail(systemReason(errno));
    if (::rename(temporary.path(), name.constData()) != 0)
        return fail(systemReason(errno));
    temporary.placed();
    if (!syncFolder(folder))
        return fail(systemReason(errno));
    return true;
}

} // namespace platform::files
