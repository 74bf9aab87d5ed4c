// The local image service's pages: every address the program links to answers with a real
// page, and the sign-up form makes an account the program's check accepts.
#include "support/ImageService.h"
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using testsupport::ImageService;

namespace {

QByteArray postForm(const ImageService& service, const QByteArray& path, const QByteArray& form)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(service.port()));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("POST /" + path +
                 " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 QByteArray::number(form.size()) + "\r\n\r\n" + form);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

int check(const ImageService& service, const QString& login, const QString& password)
{
    MultipartBody body(multipartBoundary(QDateTime::currentDateTime()));
    body.addText("login", login.toUtf8());
    body.addText("pass", PasswordDigest(password).toLatin1());
    HttpClient client;
    const HttpClient::Result r =
        client.post(QUrl(service.baseUrl() + QStringLiteral("login_check.php")), body);
    return r.posted ? (r.reply == "1" ? 1 : 0) : 2;
}

TEST(ImageService, SignUpMakesAnAccountTheCheckAccepts)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    const QByteArray form = service.get(QStringLiteral("sign_up/"));
    EXPECT_TRUE(form.startsWith("HTTP/1.0 200 OK\r\n"));
    EXPECT_TRUE(form.contains("<form method=\"post\""));
    EXPECT_TRUE(form.contains("name=\"login\""));
    EXPECT_TRUE(form.contains("name=\"password\""));

    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("été")), 0);
    const QByteArray created =
        postForm(service, "sign_up/", "login=zo%C3%AB&password=%C3%A9t%C3%A9");
    EXPECT_TRUE(created.contains("<title>Account created</title>"));
    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("été")), 1);
    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("ete")), 0);
    // A taken login is refused and the account stays as it was.
    EXPECT_TRUE(postForm(service, "sign_up/", "login=zo%C3%AB&password=x").contains("taken"));
    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("été")), 1);
}

TEST(ImageService, LinkedPagesAnswer)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    const struct
    {
        const char* path;
        const char* status;
        const char* title;
    } cases[] = {
        {"", "200 OK", "Vantelo image service"},
        {"user/ann", "200 OK", "Screenshots of ann"},
        {"user/nobody", "404 Not Found", "No such user"},
        {"sign_up/", "200 OK", "Sign up"},
        {"lost_pass/", "200 OK", "Lost password"},
        {"i/000000000000.png", "404 Not Found", "Not found"},
    };
    for (const auto& c : cases) {
        const QByteArray page = service.get(QLatin1String(c.path));
        EXPECT_TRUE(page.startsWith(QByteArray("HTTP/1.0 ") + c.status + "\r\n")) << c.path;
        EXPECT_TRUE(page.contains(QByteArray("<title>") + c.title + "</title>")) << c.path;
    }
}

} // namespace
