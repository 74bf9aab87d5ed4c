// Bad input gets a clear refusal and costs nothing: over-size bodies while they arrive, files
// that are no pictures, stalled clients, too many connections, guessed passwords.
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// A connection the test drives byte by byte.
class RawConnection
{
public:
    explicit RawConnection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(const std::string& bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives within `seconds`, until the service closes; `closed` tells whether it did.
    std::string receive(int seconds, bool* closed)
    {
        std::string got;
        *closed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return got;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                return got;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                *closed = true;
                return got;
            }
            got.append(buf, static_cast<std::size_t>(n));
            // An answer with its whole body is enough.
            const auto head = got.find("\r\n\r\n");
            const auto length = got.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos &&
                got.size() >= head + 4 + std::stoul(got.substr(length + 16)))
                return got;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string bodyOf(const std::string& raw)
{
    return raw.substr(raw.find("\r\n\r\n") + 4);
}

} // namespace

TEST(Refusal, WhatIsNoPictureIsRefusedWithAnErrorTheProgramShows)
{
    ServiceProcess service;
    const std::string png = pngPicture(40, 30);
    const std::string jpeg = jpegPicture(40, 30);
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    for (const Case& c : {
             Case{"text", "just some words, not a picture"},
             Case{"a page named .png", "<html><script>alert(1)</script></html>"},
             Case{"a PNG signature before other bytes", "\x89PNG\r\n\x1a\n<html>not a png</html>"},
             Case{"a PNG cut short", png.substr(0, png.size() / 2)},
             Case{"a PNG with a damaged chunk", png.substr(0, 40) + "XXXX" + png.substr(44)},
             Case{"a JPEG cut short", jpeg.substr(0, jpeg.size() / 2)},
             Case{"a JPEG's first bytes alone", jpeg.substr(0, 3) + "garbage"},
             Case{"nothing", ""},
         }) {
        const Answer reply =
            ask(service.port(), uploadRequest(service.port(), c.bytes, false, "", "", ""));
        EXPECT_EQ(reply.status, 200) << c.what;
        EXPECT_EQ(reply.body.rfind("Error: ", 0), 0u) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.body.find("http://"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(pictureFiles(service.data()).empty());
    EXPECT_TRUE(pictureRows(service.data()).empty());

    // A real PNG sent as "image/jpeg" named .jpg is a PNG: it is kept and served as one.
    const Answer lying = ask(service.port(), uploadRequest(service.port(), png, true, "", "", ""));
    ASSERT_NE(lying.body.find("http://"), std::string::npos) << lying.body;
    EXPECT_EQ(nameOf(lying.body).substr(22), ".png");
    EXPECT_EQ(get(service.port(), "/i/" + nameOf(lying.body)).header("Content-Type"), "image/png");
}

TEST(Refusal, ABodyOverTheLimitIsRefusedBeforeItHasArrived)
{
    ServiceStart start;
    start.config = {"max_body = 64K"};
    ServiceProcess service(start);
    // The head announces 8 MiB; only the first bytes of the body are sent.
    const std::string whole =
        uploadRequest(service.port(), std::string(8 << 20, 'x'), false, "", "", "");
    RawConnection c(service.port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(whole.substr(0, whole.find("\r\n\r\n") + 4 + 1000)));
    bool closed = false;
    const std::string answer = c.receive(10, &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_EQ(bodyOf(answer).rfind("Error: ", 0), 0u) << answer;
    EXPECT_NE(bodyOf(answer).find("64"), std::string::npos) << answer;
    // A page's request over the limit gets the ordinary status.
    const Answer page = ask(service.port(), "POST /sign_up/ HTTP/1.1\r\nHost: x\r\n"
                                            "Content-Length: 1000000\r\n\r\n");
    EXPECT_EQ(page.status, 413);
    // A picture under the limit still goes in.
    const Answer small =
        ask(service.port(), uploadRequest(service.port(), pngPicture(30, 30), false, "", "", ""));
    EXPECT_NE(small.body.find("http://"), std::string::npos) << small.body;
    EXPECT_EQ(pictureFiles(service.data()).size(), 1u);
}

TEST(Refusal, AStalledClientIsCutAfterTheTimeout)
{
    ServiceStart start;
    start.config = {"idle_timeout = 1s"};
    ServiceProcess service(start);
    const std::string request =
        uploadRequest(service.port(), pngPicture(30, 30), false, "", "", "");
    struct Case
    {
        const char* what;
        std::string sent;
    };
    for (const Case& c :
         {Case{"nothing at all", ""}, Case{"half a head", request.substr(0, 40)},
          Case{"the head and half the body", request.substr(0, request.size() - 50)}}) {
        RawConnection stalled(service.port());
        ASSERT_TRUE(stalled.connected());
        if (!c.sent.empty()) {
            ASSERT_TRUE(stalled.send(c.sent));
        }
        bool closed = false;
        const std::string got = stalled.receive(15, &closed);
        EXPECT_TRUE(closed) << c.what;
        EXPECT_TRUE(got.empty()) << c.what << ": " << got;
    }
    // Meanwhile and afterwards a whole request is answered.
    EXPECT_NE(ask(service.port(), request).body.find("http://"), std::string::npos);
}

TEST(Refusal, AClientThatDripsItsRequestIsCutAtTheRequestsDeadline)
{
    ServiceStart start;
    start.config = {"idle_timeout = 5s", "request_timeout = 2s"};
    ServiceProcess service(start);
    const std::string request =
        uploadRequest(service.port(), pngPicture(30, 30), false, "", "", "");
    RawConnection drip(service.port());
    ASSERT_TRUE(drip.connected());
    // A byte every 200 ms never leaves the connection idle for long, yet it is cut.
    bool closed = false;
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < request.size() && !closed; ++i) {
        if (!drip.send(request.substr(i, 1)))
            break;
        drip.receive(0, &closed);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(15))
            break;
    }
    if (!closed)
        drip.receive(5, &closed);
    EXPECT_TRUE(closed) << "a dripping client kept its connection";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_NE(ask(service.port(), request).body.find("http://"), std::string::npos);
}

TEST(Refusal, ConnectionsPerAddressAreLimited)
{
    ServiceStart start;
    start.config = {"connections_per_address = 2"};
    ServiceProcess service(start);
    auto first = std::make_unique<RawConnection>(service.port());
    RawConnection second(service.port());
    ASSERT_TRUE(first->connected() && second.connected());
    // Both are taken in before the third comes: each has had its first bytes answered.
    ASSERT_TRUE(first->send("GET /lost_pass/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(second.send("GET /lost_pass/ HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool closed = false;
    EXPECT_NE(first->receive(10, &closed).find("200 OK"), std::string::npos);
    EXPECT_NE(second.receive(10, &closed).find("200 OK"), std::string::npos);

    const Answer third = get(service.port(), "/lost_pass/");
    EXPECT_EQ(third.status, 0) << "a third connection from the same address was served";
    // Another loopback address has room of its own, and a place given back is taken again.
    EXPECT_EQ(
        ask(service.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "127.0.0.2")
            .status,
        200);
    first.reset();
    Answer fourth;
    for (int i = 0; i < 100 && fourth.status == 0; ++i) {
        fourth = get(service.port(), "/lost_pass/");
        if (fourth.status == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(fourth.status, 200);
}

// The counts live in the store: on each of them.
class Limits : public BothStores
{
};
VANTELO_BOTH_STORES(Limits);

TEST_P(Limits, GuessingPasswordsStopsAfterTheLimitPerAddressAndPerLogin)
{
    ServiceStart options;
    options.config = {"login_failures = 3", "login_delay = 1h", "sign_ups_per_address = 2"};
    ServiceProcess service(start(options));
    for (const char* login : {"ann", "bob"})
        ASSERT_EQ(runCommand({"account", "add", login, "--config", service.configFile(), "--data",
                              service.data()},
                             std::string(login) == "ann" ? "pw\n" : "bob-pw\n"),
                  0);
    const int port = service.port();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong")).body, "0");
    // Now even the right password is refused for a while, with words the user understands.
    const Answer locked = ask(port, checkRequest(port, "ann", "pw"));
    EXPECT_EQ(locked.status, 200);
    EXPECT_EQ(locked.body.rfind("Error: ", 0), 0u) << locked.body;
    // From this address, for any login; from another address, for this login only.
    EXPECT_EQ(ask(port, checkRequest(port, "bob", "bob-pw")).body.rfind("Error: ", 0), 0u);
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.2").body.rfind("Error: ", 0), 0u);
    EXPECT_EQ(ask(port, checkRequest(port, "bob", "bob-pw"), "127.0.0.2").body, "1");
    // An upload cannot be used to go on guessing: its picture is kept without the account,
    // whatever the password.
    const Answer upload =
        ask(port, uploadRequest(port, pngPicture(10, 10), false, "", "ann", "pw"), "127.0.0.3");
    EXPECT_EQ(upload.body.rfind("NOTLOGINED-http://", 0), 0u) << upload.body;

    // Sign-up attempts per address.
    EXPECT_NE(postForm(port, "/sign_up/", "login=aa").status, 429);
    EXPECT_NE(postForm(port, "/sign_up/", "login=bb").status, 429);
    EXPECT_EQ(postForm(port, "/sign_up/", "login=cc").status, 429);
}
