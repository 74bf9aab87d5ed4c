// What the operator watches: a security log with a line for each wrong password, limit reached
// and refused picture, an access log when asked for, and a health address for a balancer.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// Waits a moment for `text` in the service's output.
bool logged(const ServiceProcess& service, const std::string& text)
{
    for (int i = 0; i < 100; ++i) {
        if (service.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST(OperatorTools, TheSecurityLogHasALineForEachEventAndNoClientWritesOneOfItsOwn)
{
    ServiceStart options;
    options.config = {"login_failures = 1", "login_delay = 1h", "anonymous_per_address = 1",
                      "login_delay_max = 15m", "access_log = on"};
    ServiceProcess service(options);
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    EXPECT_EQ(ask(port, checkRequest(port, "ann\nforged: line", "wrong"), "127.0.0.2").body, "0");
    EXPECT_TRUE(logged(service, "security: wrong password from=127.0.0.2 "
                                "login=\"ann\\x0aforged: line\" (the next try waits 900 s)\n"))
        << service.log();
    EXPECT_EQ(service.log().find("\nforged"), std::string::npos);
    // The failure that makes the login wait says so; the tries held back then add no line.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), "127.0.0.4").body, "0");
    EXPECT_TRUE(logged(service, "security: wrong password from=127.0.0.4 login=\"ann\" (the "
                                "next try waits 900 s)"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.6").body.rfind("Error: ", 0),
                  0u);
    EXPECT_EQ(ask(port, uploadRequest(port, "<html>", false, "", "", ""), "127.0.0.3")
                  .body.rfind("Error: ", 0),
              0u);
    EXPECT_TRUE(logged(service, "security: picture refused from=127.0.0.3"));
    EXPECT_EQ(service.log().find("from=127.0.0.6"), std::string::npos);
    const std::string picture = pngPicture(10, 10);
    ask(port, uploadRequest(port, picture, false, "", "", ""), "127.0.0.3");
    ask(port, uploadRequest(port, picture, false, "", "", ""), "127.0.0.3");
    EXPECT_TRUE(logged(service, "security: picture without an account refused from=127.0.0.3 "
                                "(rate per address)"));
    // The access log: one line a request, with what the client asked for escaped.
    get(port, "/i/\"quoted\"");
    EXPECT_TRUE(logged(service, "access: 127.0.0.3 POST \"/upload/upload.php\" 200 "));
    EXPECT_TRUE(logged(service, "access: 127.0.0.1 GET \"/i/\\x22quoted\\x22\" 404 "));
}

TEST(OperatorTools, TheAccessLogIsOffUnlessAskedFor)
{
    ServiceProcess service;
    const int port = service.port();
    EXPECT_EQ(ask(port, checkRequest(port, "nobody", "wrong")).body, "0");
    // The security line proves the request arrived; no access line came with it.
    EXPECT_TRUE(logged(service, "security: wrong password from=127.0.0.1 login=\"nobody\""));
    EXPECT_EQ(service.log().find("access:"), std::string::npos);
}

TEST(OperatorTools, TheHealthAddressSaysWhetherTheStoreAnswers)
{
    PostgresServer own;
    ServiceStart options;
    options.config = {"database = " + own.createDatabase("health")};
    ServiceProcess service(options);
    const int port = service.port();
    const Answer up = get(port, "/health");
    EXPECT_EQ(up.status, 200);
    EXPECT_EQ(up.body, "ok\n");
    EXPECT_EQ(up.header("Cache-Control"), "no-store");
    own.stop();
    EXPECT_EQ(get(port, "/health").status, 503);
    own.start();
    Answer again;
    for (int i = 0; i < 200 && again.status != 200; ++i) {
        again = get(port, "/health");
        if (again.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(again.status, 200);
}
