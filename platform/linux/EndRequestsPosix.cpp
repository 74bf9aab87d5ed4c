/*
 * Turns SIGTERM and SIGINT into endRequested, emitted from the event loop. The handler writes one
 * byte to a pipe; a socket notifier on the read end drains it and emits. The global wakeFd joins
 * handler and object, so only one watcher can exist at a time.
 */
#include "platform/EndRequests.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The handler may only write to a pipe; the event loop reads the other end.
int wakeFd = -1;

extern "C" void onEndSignal(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeFd, &byte, 1);
    errno = saved;
}

class PipeEndRequests : public EndRequests
{
public:
    PipeEndRequests(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd)
    {
        wakeFd = writeFd_;
        notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char buffer[16];
            // Once empty, the non-blocking pipe gives -1 and ends the loop; signals that came
            // together make one request.
            while (::read(readFd_, buffer, sizeof buffer) > 0) {
            }
            emit endRequested();
        });
        struct sigaction action = {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &oldTerm_);
        ::sigaction(SIGINT, &action, &oldInt_);
    }
    ~PipeEndRequests() override
    {
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        // Reset only after the old handlers are back; watchEndRequests can then succeed again.
        wakeFd = -1;
        ::close(readFd_);
        ::close(writeFd_);
    }

private:
    int readFd_;
    int writeFd_;
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction oldTerm_ = {};
    struct sigaction oldInt_ = {};
};

} // namespace

std::unique_ptr<EndRequests> watchEndRequests()
{
    if (wakeFd >= 0)
        return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    return std::make_unique<PipeEndRequests>(fds[0], fds[1]);
}

} // namespace platform
