// The HTTP client against the project's local image service and its proxy, over 127.0.0.1.
#include "upload/HttpClient.h"
#include "support/ImageService.h"
#include "support/TestSupport.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::ImageService;

namespace http_client_test {

// The expected requests below repeat this text in their Content-Type line, so a change here must
// be made there too. A fixed value is what lets whole requests be compared byte for byte.
const QByteArray boundary = QByteArrayLiteral("--------121626010203004");

// Gives 308 bytes: the eight-byte PNG signature and 300 filler bytes, not a decodable image. Each
// call returns the same bytes, so a test can compare what the service stored with a fresh call.
QByteArray png()
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x07');
}

// The order of the four parts is part of the bytes compared later. Passing a different comment
// marks a body, so that two uploads can be told apart.
MultipartBody uploadBody(const QByteArray& picture, const QByteArray& comment = "tags")
{
    MultipartBody body(boundary);
    body.addFile("screen", "/tmp/v/tmp.png", "image/png", picture);
    body.addText("comment", comment);
    body.addText("login", "");
    body.addText("pass", PasswordDigest(QString()).toLatin1());
    return body;
}

QUrl endpoint(const ImageService& service, const char* path)
{
    // The base address already ends in a slash, so the path must be given without a leading one.
    return QUrl(service.baseUrl() + QLatin1String(path));
}

// The path goes in last, so it replaces any "path" entry among the given values.
QJsonObject behaviour(const char* path, std::initializer_list<std::pair<QString, QJsonValue>> v)
{
    QJsonObject o(v);
    o.insert(QStringLiteral("path"), QLatin1String(path));
    return o;
}

TEST(HttpClient, RawRequestDirect)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    HttpClient client;
    const MultipartBody body = uploadBody(png());
    const HttpClient::Result r = client.post(endpoint(service, "upload/upload.php"), body);
    // Asserted, not just expected: after a failed post there would be no reply or recorded request
    // worth checking.
    ASSERT_TRUE(r.posted) << r.failure.toStdString();
    EXPECT_TRUE(r.reply.startsWith("NOTLOGINED-" + service.baseUrl().toLatin1() + "i/"));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].via, QStringLiteral("service"));
    // Headers are compared in order as well as in content. The length comes from size() while the
    // bytes come from toByteArray(), so the two must agree for the match to hold.
    const QByteArray expected =
        "POST /upload/upload.php HTTP/1.0\r\n"
        "Connection: keep-alive\r\n"
        "Content-Type: multipart/form-data; boundary=--------121626010203004\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) +
        "\r\n"
        "Host: 127.0.0.1:" +
        QByteArray::number(service.port()) +
        "\r\n"
        "Accept: text/html, */*\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
        "\r\n" +
        body.toByteArray();
    EXPECT_EQ(requests[0].raw, expected);
    // The stored picture is the file's bytes.
    const QString url = QString::fromLatin1(r.reply);
    // Takes what follows the last slash, so an address ending in "i/abc.png" gives "abc.png". The
    // reply must end with the name, since anything after it would become part of the lookup.
    EXPECT_EQ(service.picture(url.mid(url.lastIndexOf(QLatin1Char('/')) + 1)), png());
}

TEST(HttpClient, RawRequestThroughProxyWithCredentials)
{
    ImageService service(QStringLiteral("ann:s3cret"));
    ASSERT_TRUE(service.isRunning());
    HttpClient client;
    client.setProxy({QStringLiteral("127.0.0.1"), service.proxyPort(), true, QStringLiteral("ann"),
                     QStringLiteral("s3cret")});
    const MultipartBody body = uploadBody(png());
    const HttpClient::Result r = client.post(endpoint(service, "upload/upload.php"), body);
    ASSERT_TRUE(r.posted) << r.failure.toStdString();
    EXPECT_TRUE(r.reply.contains("http://"));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2); // the proxy's, then the one it passed on
    EXPECT_EQ(requests[0].via, QStringLiteral("proxy"));
    // Through the proxy the request line carries the full address, and Proxy-Connection stands in
    // for Connection, after the length. Host still names the service's port, not the proxy's. The
    // credentials are the base64 of user, colon and password: "ann" gives YW5u, ":s3" gives OnMz,
    // and so on.
    const QByteArray expected =
        "POST " + service.baseUrl().toLatin1() +
        "upload/upload.php HTTP/1.0\r\n"
        "Content-Type: multipart/form-data; boundary=--------121626010203004\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) +
        "\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "Host: 127.0.0.1:" +
        QByteArray::number(service.port()) +
        "\r\n"
        "Accept: text/html, */*\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
        "Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n"
        "\r\n" +
        body.toByteArray();
    EXPECT_EQ(requests[0].raw, expected);
    // The proxy accepted the credentials, since it passed the request on to the service.
    EXPECT_EQ(requests[1].via, QStringLiteral("service"));
}

TEST(HttpClient, ProxyCredentialsFollowTheParameters)
{
    ImageService service(QStringLiteral("ann:s3cret"));
    ASSERT_TRUE(service.isRunning());
    const QUrl url = endpoint(service, "login_check.php");
    MultipartBody body(boundary);
    body.addText("login", "x");
    // One client goes through all four configurations, so anything remembered from an earlier one
    // would show in a later request.
    HttpClient client;

    // Without credentials, and with credentials of an earlier configuration: 407, a failure.
    client.setProxy({QStringLiteral("127.0.0.1"), service.proxyPort(), false, {}, {}});
    HttpClient::Result r = client.post(url, body);
    EXPECT_FALSE(r.posted);
    // The proxy's status is kept in the result although the post counts as failed.
    EXPECT_EQ(r.status, 407);
    client.setProxy({QStringLiteral("127.0.0.1"), service.proxyPort(), true, QStringLiteral("ann"),
                     QStringLiteral("wrong")});
    r = client.post(url, body);
    EXPECT_EQ(r.status, 407);
    client.setProxy({QStringLiteral("127.0.0.1"), service.proxyPort(), true, QStringLiteral("ann"),
                     QStringLiteral("s3cret")});
    r = client.post(url, body);
    EXPECT_TRUE(r.posted);
    EXPECT_EQ(r.reply, "0");

    // Proxy switched off: straight to the service, no proxy header left over.
    client.setProxy({});
    r = client.post(url, body);
    EXPECT_TRUE(r.posted);
    const auto requests = service.requests();
    // The two refused posts leave one record each at the proxy, the accepted one leaves two (proxy
    // and service), and the direct one leaves one: 1 + 1 + 2 + 1 = 5. Index 4 is therefore the
    // direct request.
    ASSERT_EQ(requests.size(), 5);
    EXPECT_FALSE(requests[0].raw.contains("Proxy-Authorization"));
    // The closing line break pins the end of the value, so a longer one would not match.
    EXPECT_TRUE(requests[1].raw.contains("Proxy-Authorization: Basic YW5uOndyb25n\r\n"));
    EXPECT_TRUE(requests[2].raw.contains("Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n"));
    EXPECT_EQ(requests[4].via, QStringLiteral("service"));
    EXPECT_TRUE(
        requests[4].raw.startsWith("POST /login_check.php HTTP/1.0\r\nConnection: keep-alive\r\n"));
    // The short prefix covers both Proxy-Authorization and Proxy-Connection.
    EXPECT_FALSE(requests[4].raw.contains("Proxy-"));
}

TEST(HttpClient, AnswersOfTheService)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    // Each row sets up one answer and what the client must make of it. In the failing rows the
    // reply must stay empty even where the service sent a body, so an error page holding an
    // address is not taken for a result.
    const struct
    {
        const char* name;
        QJsonObject behaviour;
        bool posted;
        QByteArray reply;
    } cases[] = {
        {"2xx reply kept byte for byte",
         behaviour("*", {{QStringLiteral("body"), QStringLiteral(" http://x/1.png\r\n")}}), true,
         " http://x/1.png\r\n"},
        {"empty body", behaviour("*", {{QStringLiteral("body"), QString()}}), true, ""},
        {"201",
         behaviour("*", {{QStringLiteral("status"), 201},
                         {QStringLiteral("body"), QStringLiteral("ok")}}),
         true, "ok"},
        {"500 with an address",
         behaviour("*", {{QStringLiteral("status"), 500},
                         {QStringLiteral("body"), QStringLiteral("http://x/1.png")}}),
         false, ""},
        {"404",
         behaviour(
             "*", {{QStringLiteral("status"), 404}, {QStringLiteral("body"), QStringLiteral("1")}}),
         false, ""},
        {"redirect",
         behaviour("*", {{QStringLiteral("redirect"), QStringLiteral("http://127.0.0.1:1/")}}),
         false, ""},
        {"cut mid-reply",
         behaviour("*", {{QStringLiteral("cut"), true},
                         {QStringLiteral("body"), QStringLiteral("http://x/1.png")}}),
         false, ""},
        {"delayed",
         behaviour("*",
                   {{QStringLiteral("delay"), 0.5}, {QStringLiteral("body"), QStringLiteral("1")}}),
         true, "1"},
    };
    // Shared by all rows on purpose: a failed or cut exchange must not disturb the next post.
    HttpClient client;
    MultipartBody body(boundary);
    body.addText("login", "x");
    for (const auto& c : cases) {
        // Clears the requests recorded for the row before, without which the count of one below
        // would fail from the second row on.
        service.reset();
        service.next(c.behaviour);
        const HttpClient::Result r = client.post(endpoint(service, "login_check.php"), body);
        EXPECT_EQ(r.posted, c.posted) << c.name << ": " << r.failure.toStdString();
        EXPECT_EQ(r.reply, c.reply) << c.name;
        // One request each: a redirect is not followed.
        EXPECT_EQ(service.requests().size(), 1) << c.name;
    }
}

// A port on 127.0.0.1 that this test holds bound without listening: connecting there is
// refused, and no other program can take the port while the test runs.
class ClosedPort
{
public:
    // The port field stays zero, so the kernel picks a free port and getsockname reads back which
    // one, in network byte order. If either call fails, port_ keeps its 0, which the test checks
    // for before using it.
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    // Closing gives the port back, so the object has to outlive every post that relies on the
    // refusal.
    ~ClosedPort() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST(HttpClient, RefusedConnectionAndUnknownHostFail)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    const ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    const MultipartBody body(boundary);
    // Tells a connection that never came about from an HTTP error: no status was received, nobody
    // aborted the post, and there is a text saying why. A 407 or 404 would not pass, as its status
    // is not 0.
    const auto refused = [](const HttpClient::Result& r) {
        return !r.posted && !r.aborted && r.status == 0 && !r.failure.isEmpty();
    };
    // A name under .invalid never resolves, whatever the network.
    const QString unknown = QStringLiteral("vantelo-test.invalid");
    {
        HttpClient client;
        const HttpClient::Result r = client.post(
            QUrl(QStringLiteral("http://127.0.0.1:%1/login_check.php").arg(closed.port())), body);
        EXPECT_TRUE(refused(r)) << "refused: " << r.failure.toStdString();
    }
    {
        HttpClient client;
        const HttpClient::Result r = client.post(
            QUrl(QStringLiteral("http://%1:%2/login_check.php").arg(unknown).arg(service.port())),
            body);
        EXPECT_TRUE(refused(r)) << "unknown host: " << r.failure.toStdString();
        // Only this phrase is required, in any case, which leaves the rest of the wording free.
        EXPECT_TRUE(r.failure.contains(QLatin1String("not found"), Qt::CaseInsensitive))
            << r.failure.toStdString();
    }
    // Through a proxy that cannot be had, the service itself (which answers, see the last
    // post) is never reached.
    struct Case
    {
        const char* name;
        ProxyParameters proxy;
    };
    // Each row spoils one thing. The blanks around the first address are not what makes it fail,
    // since the last post uses the same padded address and succeeds. Port 70000 is above 65535;
    // cut to 16 bits it would become 4464, and it must fail instead of wrapping.
    const Case cases[] = {
        {"proxy refuses", {QStringLiteral(" 127.0.0.1 "), closed.port(), false, {}, {}}},
        {"proxy host unknown", {unknown, service.proxyPort(), false, {}, {}}},
        {"proxy port out of range", {QStringLiteral("127.0.0.1"), 70000, false, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        client.setProxy(c.proxy);
        const HttpClient::Result r = client.post(endpoint(service, "login_check.php"), body);
        EXPECT_TRUE(refused(r)) << r.failure.toStdString();
    }
    // The client must not fall back to a direct connection when its proxy fails.
    EXPECT_TRUE(service.requests().isEmpty());
    HttpClient client;
    client.setProxy({QStringLiteral(" 127.0.0.1 "), service.proxyPort(), false, {}, {}});
    EXPECT_TRUE(client.post(endpoint(service, "login_check.php"), body).posted);
}

TEST(HttpClient, ConnectingGivesUpAfterTheLimit)
{
    // A listening socket whose queue is full: the kernel drops further connection requests,
    // so connecting hangs until the client gives up.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname then overwrites the address with the port the kernel chose, which both the
    // filler sockets and the client's URL use.
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(server, 0);
    std::vector<int> fillers;
    // These connections take up the places in the queue. They are non-blocking because a blocking
    // connect would itself hang here once the queue is full, and they stay open until after the
    // post so that the places remain taken.
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(s, F_SETFL, O_NONBLOCK);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    HttpClient client;
    client.setConnectTimeout(std::chrono::milliseconds(700));
    MultipartBody body(boundary);
    QElapsedTimer timer;
    timer.start();
    const HttpClient::Result r = client.post(
        QUrl(QStringLiteral("http://127.0.0.1:%1/login_check.php").arg(ntohs(a.sin_port))), body);
    EXPECT_FALSE(r.posted);
    EXPECT_EQ(r.failure, QStringLiteral("connect timed out"));
    // Shows that the client really waited and did not fail at once; 50 ms below the limit allows
    // for timer tolerance. There is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(timer.elapsed(), 650);
    for (const int s : fillers)
        ::close(s);
    ::close(server);
}

TEST(HttpClient, CookiesStayWithTheirClient)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    MultipartBody body(boundary);
    body.addText("login", "x");
    const QUrl url = endpoint(service, "login_check.php");
    HttpClient first;
    ASSERT_TRUE(first.post(url, body).posted);
    ASSERT_TRUE(first.post(url, body).posted);
    // Created after the first client already holds a cookie, so a store shared between clients
    // would show up in the third request.
    HttpClient second;
    ASSERT_TRUE(second.post(url, body).posted);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(requests[0].raw.contains("Cookie:"));
    const QByteArray sent = first.cookies().header();
    EXPECT_TRUE(sent.startsWith("sid="));
    // The cookie line has to be the last header, as the blank line ending the header block follows
    // it directly.
    EXPECT_TRUE(requests[1].raw.contains("\r\nCookie: " + sent + "\r\n\r\n"));
    EXPECT_FALSE(requests[2].raw.contains("Cookie:"));
}

TEST(HttpClient, EventsFlowWhileWaiting)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    service.next(behaviour(
        "*", {{QStringLiteral("delay"), 1.5}, {QStringLiteral("body"), QStringLiteral("1")}}));
    int ticks = 0;
    // The timer lives on the thread that calls post(), so it can fire only if post() runs events
    // while it waits.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    HttpClient client;
    MultipartBody body(boundary);
    const HttpClient::Result r = client.post(endpoint(service, "login_check.php"), body);
    EXPECT_TRUE(r.posted);
    EXPECT_EQ(r.reply, "1");
    // About 15 ticks fit into the 1.5 second delay. Asking for 5 leaves room for a busy machine
    // while still ruling out a wait that blocks events.
    EXPECT_GE(ticks, 5);
}

TEST(HttpClient, TwoPostsAtOnceKeepTheirOwnRequests)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    // The first answer waits, so the second post starts and ends inside the first's wait.
    service.next(behaviour("upload/upload.php", {{QStringLiteral("delay"), 1.0}}));
    HttpClient client;
    // The bodies differ in comment, filler and length (3 MiB against 2 MiB), so parts of one
    // ending up in the other would break the comparison at the end.
    const MultipartBody one = uploadBody(png() + QByteArray(3 << 20, 'a'), "first");
    const MultipartBody two = uploadBody(png() + QByteArray(2 << 20, 'b'), "second");
    HttpClient::Result second;
    // Fires 300 ms into the first post, from the events that post handles while waiting out its
    // one second delay. The same client is thus entered again before its first call has returned.
    QTimer::singleShot(300,
                       [&] { second = client.post(endpoint(service, "upload/upload.php"), two); });
    const HttpClient::Result first = client.post(endpoint(service, "upload/upload.php"), one);
    ASSERT_TRUE(first.posted) << first.failure.toStdString();
    ASSERT_TRUE(second.posted) << second.failure.toStdString();
    // Each upload gets its own address, so equal replies would mean one post was handed the
    // other's answer.
    EXPECT_NE(first.reply, second.reply);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2);
    QList<QByteArray> bodies;
    for (const auto& request : requests)
        bodies.append(testsupport::answerBody(request.raw));
    // Looks for each body anywhere in the list, so the order in which the service recorded the two
    // does not matter.
    EXPECT_TRUE(bodies.contains(one.toByteArray()));
    EXPECT_TRUE(bodies.contains(two.toByteArray()));
}

} // namespace http_client_test
