// Posting a 20 MB file over loopback with the program's HTTP client, against a plain socket
// copy of the same request bytes to the same receiver.
//
//   post_bench                         Google Benchmark: both, side by side
//   post_bench --mode=client|plain N   N posts of one kind and nothing else (for farm-bench)
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"
#include "upload/RequestHead.h"

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Compares the client with a bare socket by sending equivalent multipart requests to an in-process
// receiver on its own thread. Each benchmark builds its receiver and body before timing, then
// posts in a loop and checks the returned address. The plain path also assembles head and body
// beforehand, so its loop measures connecting, sending and reading the reply. main either runs
// both under the benchmark library or repeats one kind a given number of times.
constexpr qsizetype fileSize = 20 * 1000 * 1000;

// Reads each request whole (head, then Content-Length bytes), answers with an address and
// closes: the same work for both ways of sending.
class Receiver
{
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    Receiver()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~Receiver()
    {
        // Set before the shutdown that wakes a blocked accept on Linux; the thread then leaves
        // serve() and can be joined.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void serve()
    {
        std::string buffer(1 << 20, '\0');
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string head;
            // Stays -1 until the whole head has arrived, which may take several reads.
            long long body = -1;
            long long got = 0;
            for (;;) {
                const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                if (body < 0) {
                    head.append(buffer.data(), static_cast<std::size_t>(n));
                    const auto end = head.find("\r\n\r\n");
                    if (end == std::string::npos)
                        continue;
                    const auto at = head.find("Content-Length: ");
                    // 16 is the length of "Content-Length: "; stoll stops at the carriage return
                    // after the digits.
                    body = std::stoll(head.substr(at + 16));
                    // Body bytes that came along with the head. With 1000 bytes read and the blank
                    // line found at 196, 1000 - 196 - 4 gives 800.
                    got = static_cast<long long>(head.size() - end - 4);
                } else {
                    got += n;
                }
                if (got >= body)
                    break;
            }
            static const char answer[] =
                "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\nhttp://x/1.png";
            ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::shutdown(c, SHUT_WR);
            // Waits for the peer to close before closing here, since closing with unread data
            // could reset the connection and lose the answer. A sender that keeps its socket open
            // holds up the next connection.
            while (::recv(c, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    // Written by the destroying thread and read by the serving one.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

MultipartBody body()
{
    QByteArray file(fileSize, '\0');
    // Fills the file with a repeatable, varied pattern: bits 24 to 31 of each product, so index 1
    // gives 0x9E and index 2 gives 0x3C. The largest product is about 5.3e16, well within 64 bits.
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>((i * 2654435761u) >> 24);
    MultipartBody b(multipartBoundary(QDateTime::currentDateTime()));
    b.addFile("screen", "/tmp/tmp.png", "image/png", file);
    b.addText("comment", "");
    b.addText("login", "");
    b.addText("pass", "D41D8CD98F00B204E9800998ECF8427E");
    return b;
}

QUrl url(const Receiver& r)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/upload/upload.php").arg(r.port()));
}

bool postWithClient(const Receiver& r, const MultipartBody& b)
{
    // A new client for each post, so its setup and teardown count in the time.
    HttpClient client;
    return client.post(url(r), b).reply == "http://x/1.png";
}

// The same bytes, written with blocking calls on a plain socket.
bool plainCopy(const Receiver& r, const QByteArray& request)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(r.port()));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    qsizetype sent = 0;
    // send may take only part of the buffer, so the loop continues from the first unsent byte.
    while (sent < request.size()) {
        const ssize_t n = ::send(s, request.constData() + sent,
                                 static_cast<std::size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    char answer[256];
    std::string reply;
    // Reads until the receiver shuts down its sending side; the reply still includes the status
    // line and headers, hence the check on its ending.
    for (ssize_t n; (n = ::recv(s, answer, sizeof answer, 0)) > 0;)
        reply.append(answer, static_cast<std::size_t>(n));
    ::close(s);
    return reply.ends_with("http://x/1.png");
}

QByteArray wholeRequest(const Receiver& r, const MultipartBody& b)
{
    return requestHead(url(r), {}, b.contentType(), b.size(), {}, {}) + b.toByteArray();
}

void BM_PostWithClient(benchmark::State& state)
{
    Receiver receiver;
    const MultipartBody b = body();
    for (auto _ : state) {
        if (!postWithClient(receiver, b))
            state.SkipWithError("post failed");
    }
    state.SetBytesProcessed(state.iterations() * b.size());
}

void BM_PlainSocketCopy(benchmark::State& state)
{
    Receiver receiver;
    const MultipartBody b = body();
    const QByteArray request = wholeRequest(receiver, b);
    for (auto _ : state) {
        if (!plainCopy(receiver, request))
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(state.iterations() * request.size());
}

// Wall time, because the receiver works on another thread.
BENCHMARK(BM_PostWithClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strncmp(argv[1], "--mode=", 7) == 0) {
        // Any mode other than "client" runs the plain copy.
        const bool client = std::strcmp(argv[1] + 7, "client") == 0;
        const int count = std::atoi(argv[2]);
        Receiver receiver;
        const MultipartBody b = body();
        const QByteArray request = client ? QByteArray() : wholeRequest(receiver, b);
        for (int i = 0; i < count; ++i) {
            if (!(client ? postWithClient(receiver, b) : plainCopy(receiver, request)))
                return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
