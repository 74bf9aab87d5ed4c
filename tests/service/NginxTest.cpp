// The service behind Debian's nginx, with the configuration the README gives: the same uploads,
// pictures and refusals as directly.
#include <algorithm>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "ClusterHarness.h"
#include "Postgres.h"

using namespace servicetest;

namespace {

// The packaged server block with the test's ports.
std::string packagedServer(int port, int servicePort)
{
    std::string server =
        readFile(std::string(VANTELO_SOURCE_DIR) + "/packaging/nginx/vantelo-image-service.conf");
    // regex_replace gives the text back unchanged when nothing matches, so the patterns here must
    // follow the wording of the packaged file. If its listen line were written differently, nginx
    // would keep port 80 instead of the test's port.
    server = std::regex_replace(server, std::regex("listen 80;"),
                                "listen 127.0.0.1:" + std::to_string(port) + ";");
    // The dots are escaped to match literally. This turns the packaged upstream address into the
    // one where the service under test listens.
    return std::regex_replace(server, std::regex("127\\.0\\.0\\.1:8642"),
                              "127.0.0.1:" + std::to_string(servicePort));
}

// A service with nginx in front of it. Members are built in the order they are declared: the port
// is chosen first because the service's base URL contains it, and nginx comes last because its
// configuration needs the service's own port. They are destroyed in reverse, so nginx goes before
// the service behind it.
struct Behind
{
    explicit Behind(std::vector<std::string> config = {})
        : port(freePort()), service(start(port, std::move(config))),
          nginx(packagedServer(port, service.port()), port)
    {
    }
    static ServiceStart start(int port, std::vector<std::string> config)
    {
        ServiceStart s;
        config.push_back("trusted_proxy = 127.0.0.1");
        s.config = config;
        // The base URL carries nginx's port, not the service's, so the links in replies lead back
        // through the proxy.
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
    // A right login, no login at all, and a wrong password. The last is still stored with status
    // 200, but as an anonymous picture.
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
        // Comparing inside EXPECT_TRUE keeps the raw picture bytes out of a failure message.
        EXPECT_TRUE(picture.body == c.picture) << "the picture came back changed";
        EXPECT_EQ(picture.header("Content-Type"), c.jpeg ? "image/jpeg" : "image/png");
        EXPECT_EQ(picture.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(get(port, "/i/" + name, {"If-None-Match: " + picture.header("ETag")}).status,
                  304);
    }
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "1");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong")).body, "0");
    // The owner's page, signed in through the proxy.
    const Answer user = get(port, "/user/ann", {"Cookie: " + sessionCookie(port, "ann", "pw")});
    EXPECT_EQ(user.status, 200);
    EXPECT_NE(user.body.find(base + "t/"), std::string::npos);
    EXPECT_EQ(get(port, "/nothing/here").status, 404);
}

TEST(Nginx, RefusalsReachTheProgramAsTheirWords)
{
    Behind b({"login_failures = 3", "login_delay = 1h"});
    ASSERT_TRUE(addAccount(b.service, "ann", "pw"));
    const int port = b.nginx.port();
    // Over the size: refused by nginx before the body arrives, in the service's words.
    const std::string whole = uploadRequest(port, std::string(20 << 20, 'x'), false, "", "", "");
    // Sends the headers, the four bytes of the blank line and 1000 bytes of a body that holds over
    // 20 MiB, so the answer cannot depend on the whole upload arriving.
    const Answer large = ask(port, whole.substr(0, whole.find("\r\n\r\n") + 4 + 1000));
    EXPECT_EQ(large.status, 200);
    EXPECT_EQ(large.body.rfind("Error: ", 0), 0u) << large.body;
    const Answer lie = ask(port, uploadRequest(port, "<html>no</html>", false, "", "", ""));
    EXPECT_EQ(lie.status, 200);
    EXPECT_EQ(lie.body.rfind("Error: ", 0), 0u) << lie.body;
    // The limits count the client's address that nginx passes on, not nginx's own.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), "127.0.0.2").body, "0");
    // bob has no failures of his own, so this refusal comes from the three counted against
    // 127.0.0.2.
    EXPECT_EQ(ask(port, checkRequest(port, "bob", "pw"), "127.0.0.2").body.rfind("Error: ", 0), 0u);
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.3").body.rfind("Error: ", 0), 0u)
        << "the login is limited from every address";
    ASSERT_TRUE(addAccount(b.service, "bob", "bob-pw"));
    EXPECT_EQ(ask(port, checkRequest(port, "bob", "bob-pw"), "127.0.0.3").body, "1");
}

// The limits count the client's address nginx names, on either store.
class NginxLimits : public BothStores
{
protected:
    std::vector<std::string> on(std::vector<std::string> config) const
    {
        // With an empty database name the configuration gets no database line at all.
        if (!store().database().empty())
            config.push_back("database = " + store().database());
        return config;
    }
};
VANTELO_BOTH_STORES(NginxLimits);

TEST_P(NginxLimits, AGuesserElsewhereNeverLocksTheOwnerOut)
{
    Behind b(on({"login_failures = 3", "login_delay = 1h", "anonymous_per_address = 2"}));
    ASSERT_TRUE(addAccount(b.service, "ann", "pw"));
    const int port = b.nginx.port();
    const std::string home = "127.0.0.5";
    ASSERT_EQ(ask(port, checkRequest(port, "ann", "pw"), home).body, "1");
    // Three failures from three addresses: the login reaches its limit of 3 while each address has
    // only one.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), "127.0.0.2").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "secret"), "127.0.0.3").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "bob-pw"), "127.0.0.4").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.6").body.rfind("Error: ", 0), 0u)
        << "the login was not held back for a new address";
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), home).body, "1");
    const std::string picture = pngPicture(30, 20);
    const Answer upload = ask(port, uploadRequest(port, picture, false, "", "ann", "pw"), home);
    EXPECT_EQ(upload.body.rfind("http://", 0), 0u) << upload.body;
    // Pictures without an account are counted per client, not for nginx.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ask(port, uploadRequest(port, picture, false, "", "", ""), "127.0.0.7")
                      .body.rfind("NOTLOGINED-http://", 0),
                  0u);
    // The limit is 2 per address, so the third upload is refused even though the picture is the
    // same one each time.
    EXPECT_EQ(ask(port, uploadRequest(port, picture, false, "", "", ""), "127.0.0.7")
                  .body.rfind("Error: Too many pictures", 0),
              0u);
    EXPECT_EQ(ask(port, uploadRequest(port, picture, false, "", "", ""), "127.0.0.8")
                  .body.rfind("NOTLOGINED-http://", 0),
              0u);
}

TEST(Nginx, APictureIsAnsweredWhileManyRightPasswordsWaitBehindIt)
{
    // Both limits are far above the 64 checks sent, so none is turned away and all must end with
    // "1".
    Behind b({"password_checks = 1000", "password_checks_per_account = 1000"});
    ASSERT_TRUE(addAccount(b.service, "ann", "pw"));
    const int port = b.nginx.port();
    const std::string picture = pngPicture(16, 16);
    const Answer stored = ask(port, uploadRequest(port, picture, false, "", "ann", "pw"));
    ASSERT_EQ(stored.body.rfind("http://", 0), 0u) << stored.body;
    const std::string name = nameOf(stored.body);
    constexpr int Checks = 64;
    std::mutex lock;
    // The answers in the order they finished, guarded by the mutex because every thread appends to
    // it.
    std::vector<std::string> order;
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Checks; ++i)
        threads.emplace_back([&, i] {
            const std::string request = checkRequest(port, "ann", "pw");
            // Counted just before sending, so reaching 64 shows that the threads are ready, not
            // that their requests have arrived. The pause after the wait loop covers the
            // difference.
            ++sent;
            const Answer a = ask(port, request, "127.0.1." + std::to_string(1 + i));
            std::lock_guard hold(lock);
            // An unexpected answer keeps its text, so the final count of plain "check" entries
            // falls short.
            order.push_back(a.body == "1" ? "check" : "check: " + a.body);
        });
    while (sent < Checks)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time for the checks to pass nginx before the picture is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Answer got = get(port, "/i/" + name);
    {
        std::lock_guard hold(lock);
        order.push_back("picture");
    }
    // The threads use this function's locals by reference and must be joined before it returns. A
    // fatal assertion between starting and joining them would return early and end the program.
    // After the joins, order can be read without the lock.
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(got.body == picture) << got.status << " " << got.body.substr(0, 200);
    ASSERT_EQ(order.size(), Checks + 1u);
    // The picture's index is the number of checks answered before it: at most 31 of 64 may be,
    // including those that finish during the pause.
    EXPECT_LT(std::find(order.begin(), order.end(), "picture") - order.begin(), Checks / 2)
        << "the picture waited behind the password checks";
    EXPECT_EQ(std::count(order.begin(), order.end(), "check"), Checks);
}
