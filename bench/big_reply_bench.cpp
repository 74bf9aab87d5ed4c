// A service that answers an upload with 50 MB: how much memory the program's client takes while
// it refuses the answer, and how long the GUI thread's event loop (which runs the tray's clicks)
// goes without turning meanwhile.
//
//   big_reply_bench [runs] [megabytes]
//
// Each run posts a small form to a local server that answers 200 with a body of the given size,
// once with Content-Length and once ended by the close. Printed per case: medians over the runs
// of the peak resident memory above the idle level (VmHWM after clear_refs, KiB), the longest
// gap between two turns of the event loop (ms), and the time until the post gave up (ms).
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

long statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Answers one request with `size` bytes of body as fast as the client takes them.
class BigAnswer
{
public:
    BigAnswer(std::size_t size, bool withLength) : size_(size), withLength_(withLength)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BigAnswer()
    {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string request;
        char block[65536];
        std::size_t need = std::string::npos;
        while (need == std::string::npos || request.size() < need) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0)
                break;
            request.append(block, std::size_t(n));
            const auto end = request.find("\r\n\r\n");
            const auto at = request.find("Content-Length: ");
            if (need == std::string::npos && end != std::string::npos && at != std::string::npos)
                need = end + 4 + std::stoul(request.substr(at + 16));
        }
        std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n";
        if (withLength_)
            head += "Content-Length: " + std::to_string(size_) + "\r\n";
        head += "\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::string chunk(65536, 'a');
        chunk.replace(0, 20, "http://example.test/");
        for (std::size_t sent = 0; sent < size_;) {
            const ssize_t n =
                ::send(fd, chunk.data(), std::min(chunk.size(), size_ - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break; // the client gave up
            sent += std::size_t(n);
        }
        ::close(fd);
    }

    std::size_t size_;
    bool withLength_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct Run
{
    double peakAboveIdleKiB;
    double longestStallMs;
    double tookMs;
    bool refused;
};

Run once(std::size_t size, bool withLength)
{
    BigAnswer server(size, withLength);
    MultipartBody body("--------121626010203004");
    body.addFile("screen", "/tmp/tmp.png", "image/png", QByteArray(4096, '\x07'));
    body.addText("comment", "");
    HttpClient client;

    // The event loop's turns, as the tray's clicks would be served.
    QElapsedTimer sinceTurn;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTurn.restart()); });

    const long idle = statusKiB("VmRSS:");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    sinceTurn.start();
    ticker.start();
    const HttpClient::Result r = client.post(
        QUrl(QStringLiteral("http://127.0.0.1:%1/upload/upload.php").arg(server.port())), body);
    ticker.stop();
    longest = std::max(longest, sinceTurn.elapsed());
    const double took = double(clock.elapsed());
    const long peak = statusKiB("VmHWM:");
    if (!r.tooLong)
        std::fprintf(stderr, "not refused for its length: posted %d, %zu bytes read, %s\n",
                     int(r.posted), std::size_t(r.reply.size()), qPrintable(r.failure));
    return {double(peak - idle), double(longest), took, !r.posted && r.tooLong};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::size_t megabytes = argc > 2 ? std::size_t(std::atoi(argv[2])) : 50;
    const std::size_t size = megabytes * 1000 * 1000;
    once(1000, true); // warm up the socket and parser code paths

    for (const bool withLength : {true, false}) {
        std::vector<double> peak, stall, took;
        int refused = 0;
        for (int i = 0; i < runs; ++i) {
            const Run r = once(size, withLength);
            peak.push_back(r.peakAboveIdleKiB);
            stall.push_back(r.longestStallMs);
            took.push_back(r.tookMs);
            refused += r.refused ? 1 : 0;
        }
        std::printf("%zu MB answer %s: peak RSS above idle median %.0f KiB (max %.0f), "
                    "longest event-loop stall median %.1f ms (max %.1f), refused after median "
                    "%.1f ms; refused %d of %d\n",
                    megabytes, withLength ? "with Content-Length" : "ended by close", median(peak),
                    *std::max_element(peak.begin(), peak.end()), median(stall),
                    *std::max_element(stall.begin(), stall.end()), median(took), refused, runs);
    }
    return 0;
}
