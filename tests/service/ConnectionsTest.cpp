// A hostile client against the service's connections: out of descriptors it waits instead of
// spinning; slow and many connections are bounded per address, also behind the trusted proxy.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// A connection to 127.0.0.1:port from `source`, or -1.
int connectFrom(int port, const std::string& source = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection the test drives byte by byte.
class Raw
{
public:
    explicit Raw(int port, const std::string& source = "127.0.0.1") : fd_(connectFrom(port, source))
    {
    }
    ~Raw()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives within `ms` milliseconds or until the service closes (`closed`).
    std::string receive(int ms, bool* closed)
    {
        std::string got;
        *closed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left))) <= 0)
                return got;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                *closed = true;
                return got;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
};

} // namespace

TEST(Connections, OutOfDescriptorsTheServiceWaitsInsteadOfSpinning)
{
    ServiceStart options;
    options.config = {"connections_per_address = 1000"};
    options.openFiles = 64;
    ServiceProcess service(options);
    const int port = service.port();
    // More connections than it has descriptors for: the rest wait in the listening queue.
    std::vector<int> held;
    for (int i = 0; i < 100; ++i)
        if (const int fd = connectFrom(port); fd >= 0)
            held.push_back(fd);
    ASSERT_EQ(held.size(), 100u);
    auto openFiles = [&] {
        const std::string folder = "/proc/" + std::to_string(service.pid()) + "/fd";
        return std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator());
    };
    for (int i = 0; i < 100 && openFiles() < 62; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(openFiles(), 62) << "the service never ran out of descriptors";
    const long before = cpuTicks(service.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long used = cpuTicks(service.pid()) - before;
    // A loop on the error takes a core; waiting between tries, next to nothing.
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << "ticks in 2 s: " << used;
    EXPECT_NE(service.log().find("cannot take a connection (Too many open files)"),
              std::string::npos)
        << service.log();

    // The connections it took are still served, and once they go new ones are taken again.
    const std::string request = "GET /lost_pass/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(held.front(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    char buf[64] = {};
    EXPECT_GT(::recv(held.front(), buf, sizeof buf - 1, 0), 0);
    EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 200", 0), 0u) << buf;
    for (const int fd : held)
        ::close(fd);
    Answer after;
    for (int i = 0; i < 100 && after.status != 200; ++i) {
        after = get(port, "/lost_pass/");
        if (after.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(after.status, 200);
}

TEST(Connections, ARequestSlowerThanTheFloorIsCutAndOneAboveItAnswered)
{
    ServiceStart options;
    options.config = {"request_min_rate = 1K", "request_grace = 2s"};
    ServiceProcess service(options);
    const int port = service.port();
    const std::string request =
        uploadRequest(port, pngPicture(60, 60), false, std::string(12000, 'c'), "", "");
    ASSERT_GT(request.size(), 8000u);
    // A connection that sends nothing, as a browser's spare one.
    Raw idle(port, "127.0.0.9");
    ASSERT_TRUE(idle.connected());
    // A byte every 100 ms keeps the connection busy and far from the request's deadline.
    Raw drip(port, "127.0.0.7");
    ASSERT_TRUE(drip.connected());
    const auto begin = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < request.size() && !closed; ++i) {
        if (!drip.send(request.substr(i, 1)))
            break;
        drip.receive(100, &closed);
        if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(20))
            break;
    }
    EXPECT_TRUE(closed) << "a request at 10 bytes a second was let in";
    // The operator reads whom it cut, and nothing of what was sent.
    std::string log;
    for (int i = 0; i < 100 && log.find("security: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = service.log();
    }
    EXPECT_NE(log.find("security: request slower than the floor rate, connection cut "
                       "from=127.0.0.7 ("),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("upload.php"), std::string::npos) << log;
    // The one that never sent a byte is cut as well, without a line.
    bool idleClosed = false;
    idle.receive(5000, &idleClosed);
    EXPECT_TRUE(idleClosed);
    EXPECT_EQ(service.log().find("from=127.0.0.9"), std::string::npos) << service.log();
    // 2 KiB every 500 ms, past the grace: over the floor, so answered.
    Raw steady(port, "127.0.0.8");
    ASSERT_TRUE(steady.connected());
    std::string got;
    closed = false;
    for (std::size_t at = 0; at < request.size() && !closed; at += 2048) {
        ASSERT_TRUE(steady.send(request.substr(at, 2048)));
        if (at + 2048 < request.size())
            got += steady.receive(500, &closed);
    }
    got += steady.receive(10000, &closed);
    EXPECT_NE(got.find("NOTLOGINED-http://"), std::string::npos) << got;
    EXPECT_EQ(service.log().find("from=127.0.0.8"), std::string::npos) << service.log();
}

// SIGTERM while requests are under way: on the workers, waiting for a thumbnail or for the
// slow hash off them, or idle. The service ends cleanly, every connection let go before what
// counts them.
TEST(Connections, TheServiceEndsCleanlyWithRequestsUnderWay)
{
    const std::string large = pngPicture(3840, 2160);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServiceStart options;
        options.config = {"anonymous_per_address = 0"};
        ServiceProcess service(options);
        ASSERT_TRUE(addAccount(service, "ann", "pw"));
        const int port = service.port();
        std::vector<std::string> names;
        for (int i = 0; i < 24; ++i)
            names.push_back(nameOf(ask(port, uploadRequest(port, large, false, "", "", "")).body));
        std::vector<std::unique_ptr<Raw>> idle;
        for (int i = 0; i < 4; ++i)
            idle.push_back(std::make_unique<Raw>(port, "127.0.3." + std::to_string(1 + i)));
        std::vector<std::thread> threads;
        std::atomic<int> answered{0};
        for (std::size_t i = 0; i < names.size(); ++i)
            threads.emplace_back([&, i] {
                const std::string request =
                    i % 3 == 0 ? checkRequest(port, "ann", "pw")
                               : "GET /t/" + names[i] + " HTTP/1.1\r\nHost: x\r\n\r\n";
                if (ask(port, request, "127.0.4." + std::to_string(1 + i)).status != 0)
                    ++answered;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 100 * round));
        ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
        const int status = service.waitForEnd(20);
        for (auto& t : threads)
            t.join();
        ASSERT_NE(status, -1) << "still running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)))
            << "\n"
            << service.log();
        // Some were under way when it ended.
        EXPECT_LT(answered, static_cast<int>(names.size()));
    }
}

TEST(Connections, BehindTheTrustedProxyEachClientAddressHasItsOwnCap)
{
    ServiceStart options;
    options.config = {"trusted_proxy = 127.0.0.1", "connections_per_address = 2"};
    ServiceProcess service(options);
    const int port = service.port();
    // The proxy's connections for one client, each with its head in and its body still coming.
    auto head = [&](const std::string& client) {
        return "POST /upload/upload.php HTTP/1.0\r\nHost: x\r\nX-Real-IP: " + client +
               "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000\r\n\r\n";
    };
    std::vector<std::unique_ptr<Raw>> open;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
        open.push_back(std::make_unique<Raw>(port));
        ASSERT_TRUE(open.back()->connected());
        ASSERT_TRUE(open.back()->send(head("203.0.113.7")));
    }
    // Both are in: nothing is answered before their bodies come.
    for (auto& c : open)
        EXPECT_EQ(c->receive(300, &closed), "");
    Raw third(port);
    ASSERT_TRUE(third.connected());
    ASSERT_TRUE(third.send(head("203.0.113.7")));
    const std::string refused = third.receive(5000, &closed);
    EXPECT_NE(refused.find("Error: Too many connections from your address"), std::string::npos)
        << refused;
    // Another client behind the same proxy is let in, and so is the first once one has ended.
    EXPECT_NE(ask(port, "GET /lost_pass/ HTTP/1.0\r\nX-Real-IP: 203.0.113.8\r\n\r\n").status, 0);
    EXPECT_EQ(ask(port, "GET /lost_pass/ HTTP/1.0\r\nX-Real-IP: 203.0.113.8\r\n\r\n").status, 200);
    open.front().reset();
    Answer again;
    for (int i = 0; i < 100 && again.status != 200; ++i) {
        again = ask(port, "GET /lost_pass/ HTTP/1.0\r\nX-Real-IP: 203.0.113.7\r\n\r\n");
        if (again.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(again.status, 200);
}

// What a process holds in memory, in KiB.
long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

TEST(Connections, BodiesOnTheirWayHoldNoMoreMemoryThanTheBudget)
{
    ServiceStart options;
    options.config = {"body_memory = 4M", "spool_above = 1M"};
    ServiceProcess service(options);
    const int port = service.port();
    const std::string picture = pngPicture(20, 20);
    // The program's form with a field of 8 MiB more, which the service does not read.
    const std::string request =
        programRequest(port, "upload/upload.php",
                       {{"screen", picture, "tmp.png", "image/png"},
                        {"comment", "", std::nullopt, ""},
                        {"login", "", std::nullopt, ""},
                        {"pass", passwordDigest(""), std::nullopt, ""},
                        {"more", std::string(8 << 20, 'x'), std::nullopt, ""}});
    const long before = residentKiB(service.pid());
    // Sixteen clients with three quarters of it sent each: 96 MiB on their way.
    std::vector<std::unique_ptr<Raw>> open;
    const std::size_t part = request.size() * 3 / 4;
    for (int i = 0; i < 16; ++i) {
        open.push_back(std::make_unique<Raw>(port));
        ASSERT_TRUE(open.back()->connected());
        ASSERT_TRUE(open.back()->send(request.substr(0, part)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long held = residentKiB(service.pid()) - before;
    EXPECT_LT(held, 32 * 1024) << "KiB more while the bodies arrive: " << held;
    // Nothing of them has a name in the data folder.
    EXPECT_TRUE(std::filesystem::is_empty(service.data() + "/spool"));
    // The bodies were taken in whole: one finished is answered, its picture stored.
    ASSERT_TRUE(open.front()->send(request.substr(part)));
    bool closed = false;
    const std::string got = open.front()->receive(10000, &closed);
    const auto url = got.find("NOTLOGINED-http://");
    ASSERT_NE(url, std::string::npos) << got;
    EXPECT_TRUE(get(port, "/i/" + nameOf(got.substr(url))).body == picture);
}

TEST(Connections, SlowReadersOfALargePictureFromPostgresqlHoldNoMoreThanTheBudget)
{
    const TestStore db(StoreKind::Postgres);
    ServiceStart options;
    options.config = {"body_memory = 4M", "spool_above = 1M"};
    db.applyTo(options);
    ServiceProcess service(options);
    const int port = service.port();
    const std::string picture = pngPicture(2300, 2200, 1, 0);
    ASSERT_GT(picture.size(), 14u << 20);
    const Answer stored = ask(port, uploadRequest(port, picture, false, "", "", ""));
    ASSERT_EQ(stored.body.rfind("NOTLOGINED-http://", 0), 0u) << stored.body;
    const std::string request =
        "GET /i/" + nameOf(stored.body) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const long before = residentKiB(service.pid());
    // Readers that take the head and then nothing, with small windows.
    std::vector<int> readers;
    std::string first;
    for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        char head[1024];
        const ssize_t n = ::recv(fd, head, sizeof head, 0);
        ASSERT_GT(n, 12);
        first.assign(head, static_cast<std::size_t>(n));
        EXPECT_EQ(first.substr(0, 12), "HTTP/1.1 200");
        readers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long held = residentKiB(service.pid()) - before;
    EXPECT_LT(held, 48 * 1024) << "KiB more while twelve clients read slowly: " << held;
    // Each gets the whole picture once it reads.
    std::string got = first;
    char buf[65536];
    for (ssize_t n; (n = ::recv(readers.back(), buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    const auto body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(got.substr(body + 4) == picture) << got.size() - body - 4 << " bytes";
    for (const int fd : readers)
        ::close(fd);
}
