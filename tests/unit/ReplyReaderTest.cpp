// How the HTTP client reads an answer that reaches it in pieces: a local server over 127.0.0.1
// that writes its answer split on purpose, as a real network or a stock server may.
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace reply_reader_test {

using namespace std::chrono_literals;

// The script SplittingServer plays for one connection. The split between strings is the split
// between sends, so {withLength, url} puts the head and the body on the wire as two separate
// writes.
struct Answer
{
    std::vector<std::string> writes;       // written one after the other, with a pause between
    std::chrono::milliseconds pause{0};    // between two writes
    std::chrono::milliseconds holdOpen{0}; // how long the connection stays open afterwards
};

// Accepts one connection, reads the whole request, then writes the answer as told.
class SplittingServer
{
public:
    explicit SplittingServer(Answer answer) : answer_(std::move(answer))
    {
        // The port is left at zero, so the kernel picks a free one and getsockname() reads it
        // back. If a step fails, port_ stays 0 and no thread is started, which is what a test
        // checks before it connects.
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses listener_ as soon as it runs.
        thread_ = std::thread([this] { serve(); });
    }
    ~SplittingServer()
    {
        // Set before the join: every wait in serve() that lasts looks at this flag, so a
        // connection held open for 5000 ms does not hold up the test. The listener is closed after
        // the join because the thread may still be polling it.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    SplittingServer(const SplittingServer&) = delete;
    SplittingServer& operator=(const SplittingServer&) = delete;

    int port() const { return port_; }
    bool requestRead() const { return requestRead_; }

private:
    // Waits for input on `fd` until it is there or the test ends.
    bool readable(int fd)
    {
        // The 50 ms limit on each poll lets the loop notice stop_ even when no client ever
        // connects or the client sends nothing more.
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void serve()
    {
        if (!readable(listener_))
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        // With Nagle's algorithm on, small writes could be held back and sent together, and the
        // one-byte case would no longer arrive in small pieces.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (readRequest(fd)) {
            // Set before the first byte goes out, so a client that has an answer in hand finds the
            // flag already true.
            requestRead_ = true;
            for (std::size_t i = 0; i < answer_.writes.size() && !stop_; ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(answer_.pause);
                const std::string& piece = answer_.writes[i];
                // send() may take less than it was given, so the rest is offered again.
                // MSG_NOSIGNAL turns a client that hung up early, as one may on a body past the
                // cap, into an error return instead of a SIGPIPE that would end the test process.
                for (std::size_t done = 0; done < piece.size();) {
                    const ssize_t n =
                        ::send(fd, piece.data() + done, piece.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    done += static_cast<std::size_t>(n);
                }
            }
            const auto until = std::chrono::steady_clock::now() + answer_.holdOpen;
            while (!stop_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
        }
        ::close(fd);
    }

    // The head, then as many body bytes as its Content-Length says.
    bool readRequest(int fd)
    {
        std::string request;
        // npos means the end of the head has not been seen yet. After that it is the size of the
        // whole request.
        std::size_t need = std::string::npos;
        char block[65536];
        while (need == std::string::npos || request.size() < need) {
            if (!readable(fd))
                return false;
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0)
                return false;
            request.append(block, static_cast<std::size_t>(n));
            const std::size_t headEnd = request.find("\r\n\r\n");
            if (need == std::string::npos && headEnd != std::string::npos) {
                const std::size_t at = request.find("Content-Length: ");
                if (at == std::string::npos || at > headEnd)
                    return false;
                // 16 is the length of "Content-Length: " and 4 that of the blank line's
                // "\r\n\r\n". With headEnd at 120 and a length of 2300 the request is complete at
                // 120 + 4 + 2300 = 2424 bytes.
                need = headEnd + 4 + std::stoul(request.substr(at + 16));
            }
        }
        return true;
    }

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    // The two flags are atomic because the test's thread and the server's thread both use them
    // while the server runs.
    std::atomic<bool> stop_{false};
    std::atomic<bool> requestRead_{false};
    std::thread thread_;
};

// Gives one write per byte. The 64-byte head and the 26-byte address make 90 writes, so 89 pauses
// of 1 ms, well inside the time the test allows.
std::vector<std::string> bytewise(const std::string& text)
{
    std::vector<std::string> pieces;
    for (char c : text)
        pieces.emplace_back(1, c);
    return pieces;
}

MultipartBody smallUpload()
{
    MultipartBody body("--------121626010203004");
    body.addFile("screen", "/tmp/v/tmp.png", "image/png", QByteArray(2000, '\x07'));
    body.addText("comment", "");
    return body;
}

TEST(ReplyReader, AnswersSplitAnywhereAreReadAsTheyWereSent)
{
    const std::string url = "http://127.0.0.1/i/abc.png";
    const std::string withLength =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
        std::to_string(url.size()) + "\r\n\r\n";
    const std::string withoutLength = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const std::string keepAliveHead =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
        std::to_string(url.size()) + "\r\n\r\n";
    const std::string bigBody(5 * 1024 * 1024, 'x');

    // The last three fields are what the client must report. A body cut at 13 of its 26 promised
    // bytes is not posted and gives no reply, while the same kind of head without a length makes
    // the close a proper end.
    const struct
    {
        const char* name;
        Answer answer;
        bool posted;
        std::string reply;
        bool tooLong;
    } cases[] = {
        {"head alone, then the body", {{withLength, url}, 150ms, 0ms}, true, url, false},
        {"one byte per write", {bytewise(withLength + url), 1ms, 0ms}, true, url, false},
        {"no length: the body ends where the connection closes",
         {{withoutLength, url.substr(0, 10), url.substr(10)}, 100ms, 0ms},
         true,
         url,
         false},
        {"no length and no body", {{withoutLength}, 0ms, 0ms}, true, "", false},
        {"the connection stays open after a body of the promised length",
         {{keepAliveHead, url}, 100ms, 5000ms},
         true,
         url,
         false},
        {"cut inside the promised length",
         {{withLength, url.substr(0, url.size() / 2)}, 100ms, 0ms},
         false,
         "",
         false},
        {"a body past the cap, its length announced",
         {{"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n",
           bigBody},
          50ms,
          0ms},
         false,
         "",
         true},
        {"a body past the cap, its length announced in the write that starts the body",
         {{"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" +
               bigBody.substr(0, 1000),
           bigBody.substr(1000)},
          50ms,
          0ms},
         false,
         "",
         true},
        {"a body past the cap, ended by the close",
         {{withoutLength, bigBody}, 50ms, 0ms},
         false,
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SplittingServer server(c.answer);
        ASSERT_NE(server.port(), 0);
        HttpClient client;
        const MultipartBody body = smallUpload();
        QElapsedTimer clock;
        clock.start();
        const HttpClient::Result r = client.post(
            QUrl(QStringLiteral("http://127.0.0.1:%1/upload/upload.php").arg(server.port())), body);
        const qint64 took = clock.elapsed();
        EXPECT_TRUE(server.requestRead()) << "the server had the whole request before it answered";
        EXPECT_EQ(r.posted, c.posted) << r.failure.toStdString();
        EXPECT_EQ(r.reply.toStdString(), c.reply);
        EXPECT_EQ(r.tooLong, c.tooLong) << r.failure.toStdString();
        if (c.tooLong) {
            EXPECT_TRUE(r.failure.contains(QStringLiteral("longer than")))
                << r.failure.toStdString();
        }
        // The scripted pauses add up to 200 ms at most in the cases with few writes, but the
        // keep-alive case holds its connection for 5000 ms. A client that waited for that close
        // instead of counting the promised bytes would fail here.
        EXPECT_LT(took, 1000) << "no wait for a close the answer does not need";
    }
}

} // namespace reply_reader_test
