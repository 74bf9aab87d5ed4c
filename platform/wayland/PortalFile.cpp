#include "platform/wayland/PortalFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

// File systems stamp with a clock a few milliseconds coarser than the one read before the
// request: a file written right after it may carry a slightly earlier time.
constexpr qint64 StampSlackMs = 200;

class OpenFile
{
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

qint64 milliseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

bool takePortalFile(const QString& path, qint64 notBeforeMs, QByteArray& bytes, QString* problem)
{
    const auto refuse = [&](const QString& why) {
        if (problem)
            *problem = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking: a pipe planted under the name must not hold the program.
    const OpenFile file(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return refuse(errno == ELOOP
                          ? QStringLiteral("%1 is a link").arg(path)
                          : QStringLiteral("%1 cannot be opened: %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st
    {
    };
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("%1 is not a plain file").arg(path));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("%1 belongs to another user").arg(path));
    if (milliseconds(st.st_mtim) < notBeforeMs - StampSlackMs)
        return refuse(
            QStringLiteral("%1 was written before the screenshot was asked for").arg(path));

    QByteArray read;
    read.reserve(qsizetype(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(QStringLiteral("%1 cannot be read: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (got == 0)
            break;
        read.append(chunk, qsizetype(got));
    }
    // The name may have been given to another file meanwhile: only the one read goes.
    struct stat now
    {
    };
    if (::lstat(name.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        ::unlink(name.constData());
    bytes = std::move(read);
    return true;
}

} // namespace platform
