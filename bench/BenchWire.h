#pragma once

// What the benchmarks of the road to the wire share: the process's memory figures and a
// stand-in for the service that notes when the first request byte arrives.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline long procStatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(qstrlen(field)))
                .trimmed()
                .split(' ')[0]
                .toLong();
    return -1;
}

inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// An empty reply delivers nothing, so the program keeps the picture and says where in a box;
// the box is closed at once, after the figures were taken, so the next round can run.
class ModalCloser
{
public:
    ModalCloser()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

// A stand-in for the service on its own address: notes when the first request byte arrives,
// reads the whole request, answers with an empty 200 reply (the upload then delivers nothing).
class WireListener
{
public:
    // Port 0 takes any free port.
    explicit WireListener(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 4) == 0;
        if (listening_)
            thread_ = std::thread([this] { serve(); });
    }
    ~WireListener()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }
    quint16 port() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    // The moment the first byte of the latest request arrived, if one did.
    std::optional<Clock::time_point> firstByte() const
    {
        const auto t = firstByte_.load();
        return t == Clock::time_point{} ? std::nullopt : std::optional(t);
    }
    void clear() { firstByte_ = Clock::time_point{}; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            handle(client);
            ::close(client);
        }
    }
    void handle(int client)
    {
        std::vector<char> block(1 << 16);
        QByteArray head;
        qint64 bodyLeft = -1;
        bool first = true;
        while (!stop_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(client, block.data(), block.size(), 0);
            if (got <= 0)
                return;
            if (first) {
                firstByte_ = Clock::now();
                first = false;
            }
            if (bodyLeft < 0) {
                head.append(block.data(), got);
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0)
                    continue;
                qint64 length = 0;
                for (const QByteArray& line : head.left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                bodyLeft = length - (head.size() - end - 4);
                head.clear(); // keep no body bytes: the listener must not add to the figures
            } else {
                bodyLeft -= got;
            }
            if (bodyLeft <= 0) {
                const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
                ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
                return;
            }
        }
    }

    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<Clock::time_point> firstByte_{Clock::time_point{}};
    std::thread thread_;
};

} // namespace bench
