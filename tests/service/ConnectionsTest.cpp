// A hostile client against the service's connections: out of descriptors it waits instead of
// spinning; slow and many connections are bounded per address, also behind the trusted proxy.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// The CPU time a process has used, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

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
