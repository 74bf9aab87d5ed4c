// The HTTP client over real TLS: the scripted service answering over Python's TLS with a
// certificate from the test's own CA, the tests' proxy tunnelling to it with CONNECT.
#include "support/ImageService.h"
#include "support/TestSupport.h"
#include "support/TlsSite.h"
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"

#include <gtest/gtest.h>

using testsupport::ImageService;
using testsupport::ImageServiceStart;
using testsupport::TestAuthority;

namespace https_test {

// Shared by uploadBody and directRequest, so the Content-Type header and the body's separators
// agree. A fixed value lets whole requests be compared byte for byte.
const QByteArray boundary = QByteArrayLiteral("--------010327140405123");

// The PNG signature and then 4000 letters running A to Z over and over, 4008 bytes in all. It is
// not a decodable image; the regular letters give the tunnel test a plain pattern to search for in
// what was sent.
QByteArray picture()
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 4000; ++i)
        png += static_cast<char>('A' + i % 26);
    return png;
}

// The password goes into the form as its PasswordDigest, not as typed, which is why the tunnel
// test looks for the digest. Passing {} gives the digest of an empty password.
MultipartBody uploadBody(const QString& password)
{
    MultipartBody body(boundary);
    body.addFile("screen", "/tmp/v/tmp.png", "image/png", picture());
    body.addText("comment", "over tls");
    body.addText("login", "ann");
    body.addText("pass", PasswordDigest(password).toLatin1());
    return body;
}

// The service gets the certificate and key as file paths on its command line, so the leaf has to
// be issued before the service starts. An empty proxyAuth leaves the start structure's login for
// the proxy blank.
ImageServiceStart overTls(const TestAuthority::Leaf& leaf, const QString& proxyAuth = {})
{
    ImageServiceStart start;
    start.proxyAuth = proxyAuth;
    start.arguments = {QStringLiteral("--tls-cert"), leaf.certificate, QStringLiteral("--tls-key"),
                       leaf.key};
    return start;
}

// Needs a running service, since the port is read from it; the tests assert tlsPort() > 0 first.
// The path is given without a leading slash because the base already ends in one.
QUrl secureEndpoint(const ImageService& service, const char* path)
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(service.tlsPort()) +
                QLatin1String(path));
}

// The request a direct connection sends, which is also what goes inside the tunnel.
QByteArray directRequest(const MultipartBody& body, int port)
{
    // Content-Length comes from body.size() while the bytes come from body.toByteArray(), so a
    // comparison with this also checks that the two agree. The port in the Host line has to be the
    // service's TLS port, even when the request went through the proxy.
    return "POST /upload/upload.php HTTP/1.0\r\n"
           "Connection: keep-alive\r\n"
           "Content-Type: multipart/form-data; boundary=" +
           boundary + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nAccept: text/html, */*\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n" +
           body.toByteArray();
}

TEST(Https, TheRequestInsideTlsIsThePlainOne)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    const TestAuthority::Leaf leaf =
        ca.issue(QStringLiteral("server"), QStringLiteral("IP:127.0.0.1,DNS:localhost"));
    // Asked after issue(), so a failure in making either the CA or the leaf stops the test here
    // with its reason, not later as a puzzling TLS error.
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    ImageService service(overTls(leaf));
    ASSERT_GT(service.tlsPort(), 0);

    HttpClient client;
    client.setCaFile(ca.caFile());
    const MultipartBody body = uploadBody(QStringLiteral("pw"));
    const HttpClient::Result r = client.post(secureEndpoint(service, "upload/upload.php"), body);
    ASSERT_TRUE(r.posted) << r.failure.toStdString();
    // The address in the reply has to carry the https scheme and the TLS port, not those of the
    // service's plain listener.
    EXPECT_TRUE(r.reply.startsWith(
        QStringLiteral("NOTLOGINED-https://127.0.0.1:%1/i/").arg(service.tlsPort()).toLatin1()))
        << r.reply.constData();
    const auto requests = service.requests();
    // Exactly one record shows that the client neither retried nor sent a probing request first.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].via, QStringLiteral("service"));
    EXPECT_EQ(requests[0].raw, directRequest(body, service.tlsPort()));
}

TEST(Https, ThroughTheProxyInATunnelWithItsAuthentication)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    const TestAuthority::Leaf leaf =
        ca.issue(QStringLiteral("server"), QStringLiteral("IP:127.0.0.1"));
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    ImageService service(overTls(leaf, QStringLiteral("ann:s3cret")));
    ASSERT_GT(service.tlsPort(), 0);
    const QByteArray where = "127.0.0.1:" + QByteArray::number(service.tlsPort());

    HttpClient client;
    client.setCaFile(ca.caFile());
    const MultipartBody body = uploadBody(QStringLiteral("the password"));

    // The proxy's login wrong, then right.
    client.setProxy({QStringLiteral("127.0.0.1"), service.proxyPort(), true, QStringLiteral("ann"),
                     QStringLiteral("wrong")});
    // The proxy turns down the CONNECT, so TLS to the server never begins. The result therefore
    // carries the proxy's status 407 and an empty certificateProblem: a bad proxy login must not
    // be reported as a bad certificate.
    HttpClient::Result r = client.post(secureEndpoint(service, "upload/upload.php"), body);
    EXPECT_FALSE(r.posted);
    EXPECT_EQ(r.status, 407);
    EXPECT_TRUE(r.certificateProblem.isEmpty());
    // The same client is used again, so this also checks that setProxy replaces the earlier login
    // and that the failed attempt leaves nothing behind that spoils the next one.
    client.setProxy({QStringLiteral("127.0.0.1"), service.proxyPort(), true, QStringLiteral("ann"),
                     QStringLiteral("s3cret")});
    r = client.post(secureEndpoint(service, "upload/upload.php"), body);
    ASSERT_TRUE(r.posted) << r.failure.toStdString();
    EXPECT_TRUE(r.reply.contains("https://" + where + "/i/")) << r.reply.constData();

    // Four records are expected: the refused CONNECT, the accepted one, the upload as the service
    // received it, and the bytes the tunnel carried. Waiting allows for a record that arrives
    // after post has returned, and the exact count below then catches a surplus one.
    ASSERT_TRUE(testsupport::waitFor([&] { return service.requests().size() >= 4; }));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].via, QStringLiteral("proxy"));
    // The two CONNECT requests differ in their credentials alone. Both name host and port without
    // scheme or path, so the proxy does not learn which page is asked for.
    EXPECT_EQ(requests[0].raw, "CONNECT " + where + " HTTP/1.0\r\nHost: " + where +
                                   "\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                   "Proxy-Authorization: Basic YW5uOndyb25n\r\n\r\n");
    EXPECT_EQ(requests[1].raw, "CONNECT " + where + " HTTP/1.0\r\nHost: " + where +
                                   "\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                   "Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n\r\n");
    // Inside the tunnel the server is spoken to as directly: nothing of the proxy's.
    EXPECT_EQ(requests[2].via, QStringLiteral("service"));
    EXPECT_EQ(requests[2].raw, directRequest(body, service.tlsPort()));
    // What the proxy, and anyone on the path, saw: TLS records, and neither the digest nor
    // the picture nor the address's path.
    EXPECT_EQ(requests[3].via, QStringLiteral("tunnel"));
    // These are the raw bytes as they passed through the proxy. The size check comes first because
    // the searches for absent text below would also succeed on an empty recording.
    const QByteArray seen = requests[3].raw;
    EXPECT_GT(seen.size(), picture().size()) << "the upload did not cross the tunnel";
    // A TLS record starts with its type, 0x16 for a handshake, followed by the major version byte
    // 0x03.
    EXPECT_TRUE(seen.startsWith("\x16\x03")) << "no TLS handshake in the tunnel";
    EXPECT_FALSE(seen.contains(PasswordDigest(QStringLiteral("the password")).toLatin1()));
    // Skips the 8 signature bytes and looks for the 64 letters after them, two whole alphabets and
    // then A to L.
    EXPECT_FALSE(seen.contains(picture().mid(8, 64)));
    EXPECT_FALSE(seen.contains("upload.php"));
    EXPECT_FALSE(seen.contains("ann"));
}

TEST(Https, RefusedCertificatesSayWhy)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    TestAuthority other(QStringLiteral("Someone Else's CA"));
    const QString local = QStringLiteral("IP:127.0.0.1");
    // The leaves are issued while this table is being built, so both authorities are checked after
    // it and before a service uses a certificate. The reason does double duty: its text is the
    // expected message, and an empty one means the upload must succeed.
    const struct
    {
        const char* name;
        TestAuthority::Leaf leaf;
        bool caFile;
        QString reason; // empty: accepted
    } cases[] = {
        {"the private CA's server, no CA file", ca.issue(QStringLiteral("good"), local), false,
         QStringLiteral("The server's certificate is not trusted.")},
        {"the private CA's server with the CA file", ca.issue(QStringLiteral("good2"), local), true,
         QString()},
        {"another CA's server", other.issue(QStringLiteral("foreign"), local), true,
         QStringLiteral("The server's certificate is not trusted.")},
        {"expired",
         ca.issue(QStringLiteral("expired"), local, QStringLiteral("20200101000000Z"),
                  QStringLiteral("20200201000000Z")),
         true, QStringLiteral("The server's certificate has expired.")},
        {"another name", ca.issue(QStringLiteral("elsewhere"), QStringLiteral("DNS:other.example")),
         true, QStringLiteral("The server's certificate is for a different name.")},
    };
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    ASSERT_TRUE(other.ok()) << other.error().toStdString();
    for (const auto& c : cases) {
        // Each case has its own service, because the certificate is fixed at start, and its own
        // client, so that a CA file set for one case cannot make the next one pass.
        ImageService service(overTls(c.leaf));
        ASSERT_GT(service.tlsPort(), 0) << c.name;
        HttpClient client;
        if (c.caFile)
            client.setCaFile(ca.caFile());
        const HttpClient::Result r =
            client.post(secureEndpoint(service, "upload/upload.php"), uploadBody({}));
        EXPECT_EQ(r.posted, c.reason.isEmpty()) << c.name << ": " << r.failure.toStdString();
        EXPECT_EQ(r.certificateProblem, c.reason) << c.name;
        // A refused certificate must stop the client before it sends the request: the service has
        // then recorded nothing, so neither login nor picture has left the client.
        EXPECT_EQ(service.requests().size(), c.reason.isEmpty() ? 1 : 0) << c.name;
    }
}

TEST(Https, ACaFileThatHoldsNoCertificateFails)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    const TestAuthority::Leaf leaf =
        ca.issue(QStringLiteral("server"), QStringLiteral("IP:127.0.0.1"));
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    ImageService service(overTls(leaf));
    ASSERT_GT(service.tlsPort(), 0);
    // Two ways to be useless: a path that does not exist, and a readable file that holds a private
    // key but no certificate. Both must fail the upload and name the path in certificateProblem;
    // falling back to the system's CAs without a word would hide the wrong setting.
    for (const QString& path : {QStringLiteral("/nonexistent/ca.pem"), leaf.key}) {
        HttpClient client;
        client.setCaFile(path);
        const HttpClient::Result r =
            client.post(secureEndpoint(service, "upload/upload.php"), uploadBody({}));
        EXPECT_FALSE(r.posted) << path.toStdString();
        EXPECT_TRUE(r.certificateProblem.contains(path)) << r.certificateProblem.toStdString();
    }
    EXPECT_TRUE(service.requests().isEmpty());
    // The same client with the right file: accepted.
    HttpClient client;
    client.setCaFile(ca.caFile());
    // The service is the one the loop used, so success here shows that the earlier failures came
    // from the CA file and not from the server or its certificate.
    EXPECT_TRUE(client.post(secureEndpoint(service, "upload/upload.php"), uploadBody({})).posted);
    EXPECT_EQ(service.requests().size(), 1);
}

} // namespace https_test
