/*
 * Decides which process is the running copy by an exclusive file lock, and lets the others send it
 * one-line requests over a Unix socket in the same folder. The constructor opens the lock file and
 * tries for the lock; the winner also binds the socket, where requests queue until listen() hands
 * the descriptor to a QLocalServer. A process without the lock connects, sends its line and waits
 * for the answer, trying for the lock again between attempts. Both ends check that the other runs
 * as the same user.
 */
#include "platform/wayland/InstanceClaimRuntimeDir.h"

#include "platform/LocalSocket.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

constexpr char CaptureRequest[] = "capture\n";
constexpr char ShowRequest[] = "show\n";
constexpr char Answer[] = "ok\n";

// Owns one file descriptor and closes it when destroyed or reset; -1 stands for none. release()
// gives the descriptor away unclosed, for a new owner.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool fillAddress(const QByteArray& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs a closing zero, which the clearing above supplies: with a sun_path of 108
    // bytes, 107 is the longest that fits.
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// The kernel, not the peer, names the user at the other end. A failed query counts as another
// user.
bool peerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Waits for `fd` to become readable; false after `timeoutMs`.
bool readable(int fd, int timeoutMs)
{
    pollfd one{fd, POLLIN, 0};
    int r;
    do
        r = ::poll(&one, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

class InstanceClaimRuntimeDir final : public InstanceClaim
{
public:
    InstanceClaimRuntimeDir(const QString& folder)
        : lockPath_(QFile::encodeName(folder + QStringLiteral("/instance.lock"))),
          socketPath_(folder + QStringLiteral("/instance"))
    {
        // O_CLOEXEC keeps the descriptor out of programs started from here: a child that inherited
        // it would hold the lock on after this process ended. O_NOFOLLOW makes the open fail when
        // the lock file is a link.
        lock_.reset(::open(lockPath_.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        tryToTake();
    }

    bool usable() const { return lock_.get() >= 0; }
    bool held() const override { return held_; }

    bool askHolderToCapture() override { return ask(CaptureRequest); }
    bool askHolderToShow() override { return ask(ShowRequest); }

    bool ask(const char* request)
    {
        // The holder may be starting (its socket not there yet) or ending (the lock about to
        // be free): a few tries, a tenth of a second apart.
        for (int attempt = 0; attempt < 30 && !held_; ++attempt) {
            if (sendRequest(request))
                return true;
            // Getting the lock here means that the holder has gone. The loop then ends and the
            // answer is false, so after a false the caller can find held() true.
            tryToTake();
            if (!held_)
                ::usleep(100 * 1000);
        }
        return false;
    }

    void listen() override
    {
        if (!held_ || server_)
            return;
        server_ = std::make_unique<QLocalServer>();
        // Requests that came before wait in the socket's queue and are taken now.
        if (!server_->listen(listening_.release())) {
            server_.reset();
            return;
        }
        connect(server_.get(), &QLocalServer::newConnection, this, [this] { takeConnections(); });
        takeConnections();
    }

private:
    void tryToTake()
    {
        // LOCK_NB fails at once when another process has the lock. The kernel frees it when the
        // holder ends, even by a crash, so the file left behind blocks nobody.
        if (held_ || lock_.get() < 0 || ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
            return;
        held_ = true;
        // Holding the lock, any socket there is an earlier run's.
        clearStaleSocket(socketPath_);
        const QByteArray path = QFile::encodeName(socketPath_);
        sockaddr_un address;
        // The order matters: a socket that is bound but not yet listening refuses connections, so
        // none is made before its mode is narrowed to 0600.
        Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0 || !fillAddress(path, address) ||
            ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::chmod(path.constData(), 0600) != 0 || ::listen(fd.get(), 16) != 0)
            return;
        listening_.reset(fd.release());
    }

    bool sendRequest(const char* request) const
    {
        sockaddr_un address;
        Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0 || !fillAddress(QFile::encodeName(socketPath_), address) ||
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            !peerIsThisUser(fd.get()))
            return false;
        const size_t length = std::strlen(request);
        if (::send(fd.get(), request, length, MSG_NOSIGNAL) != ssize_t(length))
            return false;
        // Holds the three characters of the answer and a zero. At most three bytes are received,
        // so the text stays terminated for strcmp.
        char answer[sizeof(Answer)] = {};
        return readable(fd.get(), 3000) && ::recv(fd.get(), answer, sizeof(answer) - 1, 0) > 0 &&
               std::strcmp(answer, Answer) == 0;
    }

    void takeConnections()
    {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Comes before any reading, so a request from another user's process is dropped
            // unseen.
            if (!peerIsThisUser(int(socket->socketDescriptor()))) {
                socket->abort();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
            // The request may have arrived before readyRead was connected, and no further signal
            // would announce it.
            read(socket);
        }
    }

    void read(QLocalSocket* socket)
    {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine(64);
            const bool capture = line == QByteArray(CaptureRequest);
            if (!capture && line != QByteArray(ShowRequest))
                continue;
            // Answered before the request is carried out, since the sender waits only three
            // seconds; flush() writes at once instead of at the next turn of the event loop.
            socket->write(Answer);
            socket->flush();
            // Queued: the capture runs local event loops, in which this socket may go.
            QMetaObject::invokeMethod(
                this,
                [this, capture] {
                    if (capture)
                        emit captureRequested();
                    else
                        emit showRequested();
                },
                Qt::QueuedConnection);
        }
        // A line longer than a request is not one.
        if (socket->bytesAvailable() > 64)
            socket->abort();
    }

    QByteArray lockPath_;
    QString socketPath_;
    // Declared ahead of the listening descriptor and the server, so it is destroyed after them:
    // the lock comes free only once this process has stopped listening.
    Descriptor lock_;
    Descriptor listening_;
    bool held_ = false;
    std::unique_ptr<QLocalServer> server_;
};

// The program's folder in the runtime folder, the user's alone.
QString privateFolder(QString* error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        *error = QStringLiteral("vantelo: XDG_RUNTIME_DIR is not set: the desktop session gives "
                                "every program that folder");
        return {};
    }
    QString folder = QFile::decodeName(runtime) + QStringLiteral("/vantelo");
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    // The result of mkdir is not needed, as the folder usually exists already; what stands there
    // now decides. lstat does not follow a link, so a link is refused. Mode 0700 passes, while
    // 0750 leaves 050 under the mask and fails.
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        *error = QStringLiteral("vantelo: %1 is not a folder of this user's alone").arg(folder);
        return {};
    }
    return folder;
}

} // namespace

std::unique_ptr<InstanceClaim> claimInstanceInRuntimeDir(QString* error)
{
    QString ignored;
    const QString folder = privateFolder(error ? error : &ignored);
    if (folder.isEmpty())
        return nullptr;
    auto claim = std::make_unique<InstanceClaimRuntimeDir>(folder);
    // Only a lock file that cannot be opened ends here. When another process has the lock, the
    // claim is still returned, with held() false.
    if (!claim->usable()) {
        if (error)
            *error = QStringLiteral("vantelo: cannot open %1/instance.lock: %2")
                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return claim;
}

} // namespace platform
