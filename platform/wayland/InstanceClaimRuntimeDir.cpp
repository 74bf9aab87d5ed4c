/*
 * Lets one process per runtime folder hold a claim, through flock() on a file there, and lets
 * others hand it requests over a Unix socket beside it. claimInstanceInRuntimeDir() checks the
 * folder, opens the lock file and tries the lock. The process that gets it binds the socket and
 * starts a thread that answers requests and posts them to the program, or keeps them until
 * listen() is called. A process without it sends its request and tries the lock again between
 * attempts. The thread and the program share ready_ and pending_ under mutex_; the descriptors are
 * set before the thread starts.
 */
#include "platform/wayland/InstanceClaimRuntimeDir.h"

#include "platform/LocalSocket.h"
#include "platform/Stamps.h"

#include <QFile>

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

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr char CaptureRequest[] = "capture\n";
constexpr char ShowRequest[] = "show\n";
constexpr char Answer[] = "queued\n";

// Owns one descriptor and closes it when it goes; -1 means none. It cannot be copied, since two
// owners would close the same number twice.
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

// False for a path that does not fit. sun_path holds 108 bytes on Linux, so 107 is the longest
// taken: the zeroed byte left over ends the string.
bool fillAddress(const QByteArray& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Asks the kernel who is at the other end. The sender checks this before it writes a request, the
// holder before it reads one.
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
    // A hang-up or an error counts as readable too; the recv() that follows reports it.
    return r > 0;
}

// Decides whether a request may be sent again: only after NotDelivered, since after Unanswered the
// holder may have acted on it.
enum class Sent { Queued, NotDelivered, Unanswered };

class InstanceClaimRuntimeDir final : public InstanceClaim
{
public:
    InstanceClaimRuntimeDir(const QString& folder)
        : lockPath_(QFile::encodeName(folder + QStringLiteral("/instance.lock"))),
          socketPath_(folder + QStringLiteral("/instance"))
    {
        // flock() belongs to the open file: without O_CLOEXEC a program started from here could
        // inherit the lock and keep it after this process ended.
        lock_.reset(::open(lockPath_.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        tryToTake();
    }

    ~InstanceClaimRuntimeDir() override
    {
        if (!acceptor_.joinable())
            return;
        // Any byte will do, as it only has to wake poll(). The join must come before the members
        // the thread uses are destroyed.
        const char stop = 's';
        [[maybe_unused]] const auto written = ::write(wake_[1].get(), &stop, 1);
        acceptor_.join();
    }

    bool usable() const { return lock_.get() >= 0; }
    bool held() const override { return held_; }

    bool askHolderToCapture() override { return ask(CaptureRequest); }
    bool askHolderToShow() override { return ask(ShowRequest); }

    // False means either that the request was not confirmed or that this process holds the lock
    // itself; held() tells which. The pauses add up to three seconds at most, 30 times 100 ms.
    bool ask(const char* request)
    {
        // The holder may be ending (the lock about to be free, its socket gone): a few tries, a
        // tenth of a second apart. A request it took is never sent again, however long the
        // holder takes to answer: it would run twice.
        for (int attempt = 0; attempt < 30 && !held_; ++attempt) {
            switch (sendRequest(request)) {
            case Sent::Queued:
                return true;
            case Sent::Unanswered:
                return false;
            case Sent::NotDelivered:
                break;
            }
            tryToTake();
            if (!held_)
                ::usleep(100 * 1000);
        }
        return false;
    }

    void listen() override
    {
        std::deque<bool> waiting;
        {
            // The flag and the queue change under one lock, so a request arriving now is either in
            // the swapped queue or finds ready_ set; none is left behind.
            const std::lock_guard lock(mutex_);
            if (!held_ || ready_)
                return;
            ready_ = true;
            waiting.swap(pending_);
        }
        for (const bool capture : waiting)
            post(capture);
    }

private:
    void tryToTake()
    {
        if (held_ || lock_.get() < 0 || ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
            return;
        // The lock alone decides the claim: if the socket below cannot be set up, this stays true
        // and no thread starts.
        held_ = true;
        // Holding the lock, any socket there is an earlier run's.
        clearStaleSocket(socketPath_);
        const QByteArray path = QFile::encodeName(socketPath_);
        sockaddr_un address;
        Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int pipeEnds[2];
        // The mode is narrowed before listen(), because until then nobody can connect.
        if (fd.get() < 0 || !fillAddress(path, address) ||
            ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::chmod(path.constData(), 0600) != 0 || ::listen(fd.get(), 16) != 0 ||
            ::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        wake_[0].reset(pipeEnds[0]);
        wake_[1].reset(pipeEnds[1]);
        // Ownership moves on; otherwise the local's destructor would close the socket the thread
        // polls.
        listening_.reset(fd.release());
        // Requests are answered from the start, on a thread of their own: the program may take
        // seconds to come up (the keyring), and a sender must not take silence for a loss.
        acceptor_ = std::thread([this] { acceptRequests(); });
    }

    Sent sendRequest(const char* request) const
    {
        sockaddr_un address;
        Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0 || !fillAddress(QFile::encodeName(socketPath_), address) ||
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            !peerIsThisUser(fd.get()))
            return Sent::NotDelivered;
        const size_t length = std::strlen(request);
        if (::send(fd.get(), request, length, MSG_NOSIGNAL) != ssize_t(length))
            return Sent::NotDelivered;
        // Seven characters and a zero: recv() fills seven bytes at most, so strcmp() finds an end
        // even after a partial answer.
        char answer[sizeof(Answer)] = {};
        if (!readable(fd.get(), 10000))
            return Sent::Unanswered;
        const ssize_t got = ::recv(fd.get(), answer, sizeof(answer) - 1, MSG_WAITALL);
        // Closed without an answer: a holder on its way out, which took nothing.
        if (got <= 0)
            return Sent::NotDelivered;
        return std::strcmp(answer, Answer) == 0 ? Sent::Queued : Sent::Unanswered;
    }

    void acceptRequests()
    {
        for (;;) {
            pollfd watched[2] = {{listening_.get(), POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at first, so that ending wins over connections still waiting.
            if (watched[1].revents != 0)
                return;
            if (watched[0].revents & POLLIN)
                takeConnection();
        }
    }

    void takeConnection()
    {
        Descriptor connection(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0 || !peerIsThisUser(connection.get()))
            return;
        // A request is one short line; a sender that says nothing holds no one up for long.
        char line[16] = {};
        size_t used = 0;
        // A request may come in pieces, "capt" and then "ure\n". Reading stops at a newline, at 15
        // bytes or after a second's silence, and the last byte stays zero for strcmp().
        while (used < sizeof(line) - 1 && !std::memchr(line, '\n', used) &&
               readable(connection.get(), 1000)) {
            const ssize_t got = ::recv(connection.get(), line + used, sizeof(line) - 1 - used, 0);
            if (got <= 0)
                return;
            used += size_t(got);
        }
        platform::stamp("request read");
        const bool capture = std::strcmp(line, CaptureRequest) == 0;
        if (!capture && std::strcmp(line, ShowRequest) != 0)
            return;
        // The answer goes out before the request is queued. If it cannot be sent the request is
        // dropped, so a sender that tries again does not have it run twice.
        if (::send(connection.get(), Answer, sizeof(Answer) - 1, MSG_NOSIGNAL) !=
            ssize_t(sizeof(Answer) - 1))
            return;
        const std::lock_guard lock(mutex_);
        if (ready_)
            post(capture);
        else
            pending_.push_back(capture);
    }

    // Queued: the capture runs local event loops, and the request may come from the acceptor.
    void post(bool capture)
    {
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

    QByteArray lockPath_;
    QString socketPath_;
    // Declared before the sockets and so closed after them: once another process can take the
    // lock, this one's socket no longer accepts.
    Descriptor lock_;
    Descriptor listening_;
    Descriptor wake_[2];
    bool held_ = false;
    std::mutex mutex_;
    bool ready_ = false;       // listen() was called: requests go straight to the program
    std::deque<bool> pending_; // taken before that, capture (true) or show
    std::thread acceptor_;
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
    struct stat st
    {
    };
    // This check decides, whatever mkdir() returned. lstat() does not follow a link, so a link is
    // no folder here. 0700 & 077 is 0 and passes; 0750 & 077 leaves 050 and is refused.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        *error = QStringLiteral("vantelo: %1 is not a folder of this user's alone").arg(folder);
        return {};
    }
    return folder;
}

} // namespace

// Null when the folder or the lock file cannot be used. If another process has the lock, the claim
// is still returned, with held() false, and can ask the holder.
std::unique_ptr<InstanceClaim> claimInstanceInRuntimeDir(QString* error)
{
    QString ignored;
    const QString folder = privateFolder(error ? error : &ignored);
    if (folder.isEmpty())
        return nullptr;
    auto claim = std::make_unique<InstanceClaimRuntimeDir>(folder);
    if (!claim->usable()) {
        if (error)
            *error = QStringLiteral("vantelo: cannot open %1/instance.lock: %2")
                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return claim;
}

} // namespace platform
