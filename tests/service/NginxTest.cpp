// The service behind Debian's nginx, with the configuration the README gives: the same uploads,
// pictures and refusals as directly.
#include <fstream>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ServiceHarness.h"

using namespace servicetest;

namespace {

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// nginx in the foreground with a prefix of its own, serving the packaged server block with
// the test's ports.
class Nginx
{
public:
    Nginx(int port, int servicePort) : port_(port)
    {
        std::string server = readFile(std::string(VANTELO_SOURCE_DIR) +
                                      "/packaging/nginx/vantelo-image-service.conf");
        server = std::regex_replace(server, std::regex("listen 80;"),
                                    "listen 127.0.0.1:" + std::to_string(port) + ";");
        server = std::regex_replace(server, std::regex("127\\.0\\.0\\.1:8642"),
                                    "127.0.0.1:" + std::to_string(servicePort));
        const std::string p = prefix_.path();
        writeFile(p + "/server.conf", server);
        writeFile(p + "/nginx.conf", std::string(::geteuid() == 0 ? "user root root;\n" : "") +
                                         "daemon off;\nworker_processes 1;\npid " + p +
                                         "/nginx.pid;\n"
                                         "error_log " +
                                         p +
                                         "/error.log;\nevents {}\nhttp {\n"
                                         "  access_log off;\n  client_body_temp_path " +
                                         p +
                                         "/body;\n"
                                         "  proxy_temp_path " +
                                         p + "/proxy;\n  fastcgi_temp_path " + p +
                                         "/fcgi;\n"
                                         "  uwsgi_temp_path " +
                                         p + "/uwsgi;\n  scgi_temp_path " + p +
                                         "/scgi;\n"
                                         "  include " +
                                         p + "/server.conf;\n}\n");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(),
                    "-e", (p + "/error.log").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            if (get(port_, "/").status != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "nginx did not start: " << readFile(p + "/error.log");
    }
    ~Nginx()
    {
        ::kill(pid_, SIGQUIT);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    TempFolder prefix_;
    int port_;
    pid_t pid_ = -1;
};

struct Behind
{
    explicit Behind(std::vector<std::string> config = {})
        : port(freePort()), service(start(port, std::move(config))), nginx(port, service.port())
    {
    }
    static ServiceStart start(int port, std::vector<std::string> config)
    {
        ServiceStart s;
        config.push_back("trusted_proxy = 127.0.0.1");
        s.config = config;
        s.arguments = {"--base-url", "http://127.0.0.1:" + std::to_string(port) + "/"};
        return s;
    }
    int port;
    ServiceProcess service;
    Nginx nginx;
};

} // namespace

TEST(Nginx, UploadsAndPicturesGoThroughIt)
{
    Behind b;
    ASSERT_TRUE(addAccount(b.service, "ann", "pw"));
    const int port = b.nginx.port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    struct Case
    {
        std::string picture;
        bool jpeg;
        std::string login, password;
        bool anonymous;
    };
    for (const Case& c : {Case{pngPicture(200, 120), false, "ann", "pw", false},
                          Case{jpegPicture(200, 120), true, "", "", true},
                          Case{pngPicture(90, 60, 3), false, "ann", "wrong", true}}) {
        const Answer reply =
            ask(port, uploadRequest(port, c.picture, c.jpeg, "via nginx", c.login, c.password));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.rfind(std::string(c.anonymous ? "NOTLOGINED-" : "") + base + "i/", 0),
                  0u)
            << reply.body;
        const std::string name = nameOf(reply.body);
        const Answer picture = get(port, "/i/" + name);
        EXPECT_EQ(picture.status, 200);
        EXPECT_TRUE(picture.body == c.picture) << "the picture came back changed";
        EXPECT_EQ(picture.header("Content-Type"), c.jpeg ? "image/jpeg" : "image/png");
        EXPECT_EQ(picture.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(get(port, "/i/" + name, {"If-None-Match: " + picture.header("ETag")}).status,
                  304);
    }
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "1");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong")).body, "0");
    const Answer user = get(port, "/user/ann");
    EXPECT_EQ(user.status, 200);
    EXPECT_NE(user.body.find(base + "i/"), std::string::npos);
    EXPECT_EQ(get(port, "/nothing/here").status, 404);
}

TEST(Nginx, RefusalsReachTheProgramAsTheirWords)
{
    Behind b({"login_failures = 3"});
    ASSERT_TRUE(addAccount(b.service, "ann", "pw"));
    const int port = b.nginx.port();
    // Over the size: refused by nginx before the body arrives, in the service's words.
    const std::string whole = uploadRequest(port, std::string(20 << 20, 'x'), false, "", "", "");
    const Answer large = ask(port, whole.substr(0, whole.find("\r\n\r\n") + 4 + 1000));
    EXPECT_EQ(large.status, 200);
    EXPECT_EQ(large.body.rfind("Error: ", 0), 0u) << large.body;
    const Answer lie = ask(port, uploadRequest(port, "<html>no</html>", false, "", "", ""));
    EXPECT_EQ(lie.status, 200);
    EXPECT_EQ(lie.body.rfind("Error: ", 0), 0u) << lie.body;
    // The limits count the client's address that nginx passes on, not nginx's own.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), "127.0.0.2").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "bob", "pw"), "127.0.0.2").body.rfind("Error: ", 0), 0u);
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.3").body.rfind("Error: ", 0), 0u)
        << "the login is limited from every address";
    ASSERT_TRUE(addAccount(b.service, "bob", "bob-pw"));
    EXPECT_EQ(ask(port, checkRequest(port, "bob", "bob-pw"), "127.0.0.3").body, "1");
}
