// The local image service's pages: every address the program links to answers with a real
// page, and the sign-up form makes an account the program's check accepts.
#include "support/ImageService.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using testsupport::answerBody;
using testsupport::ImageService;
using testsupport::ImageServiceStart;

namespace image_service_test {

// One request as written, to `port`; the whole answer.
QByteArray exchange(int port, const QByteArray& request)
{
    // Uses a bare socket so that tests control each header, and blocks without an event loop. It
    // returns an empty array if no connection is made within 5 seconds.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    // Relies on the server closing the connection after its answer, as HTTP/1.0 does;
    // Content-Length is not looked at. Ten seconds without data also end the loop, and what has
    // arrived so far is returned.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // The last bytes can arrive together with the close. The state is then no longer connected and
    // the loop has ended, so they are collected here.
    return answer + socket.readAll();
}

// The path comes without its leading slash, and the form must already be percent-encoded, since it
// is sent as it stands.
QByteArray postForm(const ImageService& service, const QByteArray& path, const QByteArray& form)
{
    return exchange(service.port(),
                    "POST /" + path +
                        " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        QByteArray::number(form.size()) + "\r\n\r\n" + form);
}

// Asks as the program does, with the login in UTF-8 and the password as a digest. Returns 1 for
// accepted, 0 for refused and 2 if the request itself failed, so an unreachable service is not
// mistaken for a wrong password.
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

    // Refused beforehand, so the acceptance further down can be put down to the sign-up alone.
    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("été")), 0);
    // The same name and password as percent-encoded UTF-8: ë is C3 AB and é is C3 A9. The form
    // carries the password itself while check() sends a digest, so the two agree only if the
    // service decodes the form to exactly the same text.
    const QByteArray created =
        postForm(service, "sign_up/", "login=zo%C3%AB&password=%C3%A9t%C3%A9");
    EXPECT_TRUE(created.contains("<title>Account created</title>"));
    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("été")), 1);
    // Without its accents it is a different password; a service that simplified or dropped such
    // letters would accept it.
    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("ete")), 0);
    // A taken login is refused and the account stays as it was.
    EXPECT_TRUE(postForm(service, "sign_up/", "login=zo%C3%AB&password=x").contains("taken"));
    // Had the refused sign-up still stored its password, the first one would no longer be
    // accepted.
    EXPECT_EQ(check(service, QStringLiteral("zoë"), QStringLiteral("été")), 1);
}

TEST(ImageService, LinkedPagesAnswer)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    // The account gives user/ann its page, while user/nobody has none and must answer 404.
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
        // The comparison runs through the line end, so the complete status line has to match. The
        // 404 cases must bring a page with a title as well, not just a status.
        EXPECT_TRUE(page.startsWith(QByteArray("HTTP/1.0 ") + c.status + "\r\n")) << c.path;
        EXPECT_TRUE(page.contains(QByteArray("<title>") + c.title + "</title>")) << c.path;
    }
}

TEST(ImageService, ControlIsOnlyForATestRunAndOnlyFromItsOwnOrigin)
{
    // A scripted answer for the lost-password page; whether it took shows on that page.
    const QByteArray rule = R"({"path": "lost_pass/", "body": "scripted answer"})";
    // A control request is accepted when three things hold together: test mode, no foreign origin,
    // and JSON content. Most refused rows break just one of them; a form's plain text, for
    // example, comes in test mode with no foreign origin and fails on its content type alone.
    const struct
    {
        const char* what;
        bool testMode;
        QByteArray headers; // "ORIGIN" stands for the service's own origin
        bool foreign;       // names another origin
        bool json;          // says it is JSON, which a page cannot send without asking first
    } cases[] = {
        {"as users run it", false, "", false, true},
        {"as users run it, from its own page", false, "Origin: ORIGIN\r\n", false, true},
        {"another site's Origin", true, "Origin: http://example.com\r\n", true, true},
        {"another site's Referer", true, "Referer: http://example.com/page\r\n", true, true},
        {"another port's Origin", true, "Origin: http://127.0.0.1:1\r\n", true, true},
        {"Origin null", true, "Origin: null\r\n", true, true},
        {"a form's plain text", true, "", false, false},
        {"a test", true, "", false, true},
        {"its own page", true, "Origin: ORIGIN\r\nReferer: ORIGIN/sign_up/\r\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageServiceStart start;
        start.testMode = c.testMode;
        // A fresh service for each row, so a scripted answer accepted in one cannot appear in the
        // next.
        ImageService service(start);
        ASSERT_TRUE(service.isRunning());
        // baseUrl() ends in a slash, which an Origin header does not have, so the last character
        // is taken off.
        const QByteArray origin = service.baseUrl().chopped(1).toLatin1();
        // Works on a copy, because replace() changes the array in place. It fills in both places
        // in the row that has an Origin and a Referer.
        const QByteArray headers = QByteArray(c.headers).replace("ORIGIN", origin);
        const bool accepted = c.testMode && !c.foreign && c.json;

        const QByteArray set = exchange(
            service.port(),
            "POST /_control/next HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers +
                (c.json ? "Content-Type: application/json\r\n" : "Content-Type: text/plain\r\n") +
                "Content-Length: " + QByteArray::number(rule.size()) + "\r\n\r\n" + rule);
        EXPECT_EQ(set.startsWith("HTTP/1.0 200 "), accepted) << set.left(40).toStdString();
        // Does two jobs: it shows whether the scripted answer took effect, and it leaves a GET for
        // this page in the log that the last check of the loop searches for.
        const QByteArray page = service.get(QStringLiteral("lost_pass/"));
        ASSERT_TRUE(page.startsWith("HTTP/1.0 200 OK\r\n")); // the service did answer
        EXPECT_EQ(answerBody(page) == "scripted answer", accepted);
        if (!accepted) {
            EXPECT_TRUE(page.contains("<title>Lost password</title>"));
        }

        // The recorded requests (passwords among them) go to the same askers only.
        const QByteArray log = answerBody(
            exchange(service.port(),
                     "GET /_control/requests HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n"));
        // The log holds requests in hex, so the text is converted before the search. JSON plays no
        // part here, as a GET has no body: the plain-text row may read the log although its
        // control request was refused.
        EXPECT_EQ(log.contains(QByteArray("GET /lost_pass/").toHex()), c.testMode && !c.foreign)
            << log.left(80).toStdString();
    }
}

TEST(ImageService, ItsFolderAndFilesAreTheUsersAloneWhateverTheUmask)
{
    QTemporaryDir parent;
    const QString data = parent.filePath(QStringLiteral("data"));
    // A umask of 002 takes away write access for others alone: new folders come out as 0775 and
    // files as 0664. The service inherits it, so it has to set tighter modes itself to pass.
    const mode_t oldMask = ::umask(002);
    {
        // A data folder of an older run, open to the group and others.
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/pictures")));
        QFile old(data + QStringLiteral("/pictures/0123456789ab.png"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("\x89PNG\r\n\x1a\n");
        old.close();

        ImageServiceStart start;
        start.testMode = false;
        start.data = data;
        ImageService service(start);
        ASSERT_TRUE(service.isRunning());
        // The sign-up and the upload below make the service write its own files, so new files are
        // checked as well as the older ones.
        EXPECT_TRUE(postForm(service, "sign_up/", "login=ann&password=pw")
                        .contains("<title>Account created</title>"));
        MultipartBody body(multipartBoundary(QDateTime::currentDateTime()));
        body.addFile("screen", "shot.png", "image/png", QByteArray("\x89PNG\r\n\x1a\n", 8) + "x");
        HttpClient client;
        const HttpClient::Result r =
            client.post(QUrl(service.baseUrl() + QStringLiteral("upload/upload.php")), body);
        EXPECT_TRUE(r.reply.startsWith("NOTLOGINED-http://")) << r.reply.toStdString();
    }
    ::umask(oldMask);

    int files = 0;
    // The iterator does not return the folder it starts from, so that one is put in by hand.
    // Hidden entries are asked for too, or a dot file with loose permissions would go unnoticed.
    QStringList all{data};
    for (QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        all << it.next();
    for (const QString& path : all) {
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // The mask 07777 takes in the set-id and sticky bits besides the nine permissions, so the
        // mode has to be exactly 0700 for a folder and 0600 for a file.
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path.toStdString();
        files += S_ISREG(st.st_mode) ? 1 : 0;
    }
    // The old picture, the new one, the accounts and the uploads.
    EXPECT_EQ(files, 4);
}

TEST(ImageService, PasswordsComeFromTheEnvironmentOrAFileNeverTheCommandLine)
{
    QTemporaryDir dir;
    const QString accountFile = dir.filePath(QStringLiteral("accounts"));
    const QString proxyFile = dir.filePath(QStringLiteral("proxy"));
    // Each file ends in a newline, as an editor would leave it, and the service must not count
    // that as part of the password. The QFile closes at the end of each round, so the text is on
    // disk before a service reads it.
    for (const auto& [path, text] : {std::pair{accountFile, QByteArray("ann:s3cret-pw\n")},
                                     std::pair{proxyFile, QByteArray("pu:proxy-pw\n")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The first start passes both logins through its own fields, the second names the two files as
    // arguments. Whether arguments is empty is then enough to label the case.
    ImageServiceStart starts[2];
    starts[0].proxyAuth = QStringLiteral("pu:proxy-pw");
    starts[0].accounts = QStringLiteral("ann:s3cret-pw");
    starts[1].arguments = QStringList{QStringLiteral("--account-file"), accountFile,
                                      QStringLiteral("--proxy-auth-file"), proxyFile};
    for (const ImageServiceStart& start : starts) {
        SCOPED_TRACE(start.arguments.isEmpty() ? "environment" : "files");
        ImageService service(start);
        ASSERT_TRUE(service.isRunning());
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(service.processId()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        const QByteArray words = cmdline.readAll();
        // Shows that the command line was really read and is the service's; without it, the two
        // checks for absent passwords would also pass on empty data.
        EXPECT_TRUE(words.contains("image_service.py")) << words.toStdString();
        EXPECT_FALSE(words.contains("s3cret-pw"));
        EXPECT_FALSE(words.contains("proxy-pw"));

        // Both passwords took.
        EXPECT_EQ(check(service, QStringLiteral("ann"), QStringLiteral("s3cret-pw")), 1);
        // Stops after the Host line with the headers still open, so each use below adds what it
        // needs: a bare line end for no login, or the login header and then the blank line. The
        // full address in the request line is the form a proxy expects.
        const QByteArray viaProxy =
            "GET " + service.baseUrl().toLatin1() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
        EXPECT_TRUE(exchange(service.proxyPort(), viaProxy + "\r\n").startsWith("HTTP/1.0 407 "));
        EXPECT_TRUE(exchange(service.proxyPort(), viaProxy + "Proxy-Authorization: Basic " +
                                                      QByteArray("pu:proxy-pw").toBase64() +
                                                      "\r\n\r\n")
                        .startsWith("HTTP/1.0 200 "));
    }

    // A password on the command line is refused, with the way to give it instead.
    for (const auto& [option, variable] : {std::pair{"--account", "IMAGE_SERVICE_ACCOUNTS"},
                                           std::pair{"--proxy-auth", "IMAGE_SERVICE_PROXY_AUTH"}}) {
        // The script is started directly, since the test wants its exit code and error text and
        // not a running service.
        QProcess process;
        process.start(QStringLiteral("python3"),
                      {(testsupport::sourceDir() + QStringLiteral("/tests/support/image_service.py")),
                       QStringLiteral("--port"), QStringLiteral("0"), QLatin1String(option),
                       QStringLiteral("ann:pw")});
        // A service that took the option and began to serve would not end by itself, so it would
        // run into this time limit and fail the test.
        ASSERT_TRUE(process.waitForFinished(10000)) << option;
        EXPECT_EQ(process.exitCode(), 2) << option;
        const QByteArray why = process.readAllStandardError();
        // The refusal has to name both alternatives, such as --account-file and the environment
        // variable belonging to that option.
        EXPECT_TRUE(why.contains(QByteArray(option) + "-file") && why.contains(variable))
            << why.toStdString();
    }
}

TEST(ImageService, OnlyTheLatestRequestsAreKept)
{
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    // Numbers 0 to 1009 are padded to 12 digits, so each request has its own recognisable path.
    // The pictures need not exist; it is the requests that count.
    for (int i = 0; i < 1010; ++i)
        service.get(QStringLiteral("i/%1.png").arg(i, 12, 10, QLatin1Char('0')));
    const QList<ImageService::Request> requests = service.requests();
    // Of 1010 requests the oldest ten, 0 to 9, must be gone, which leaves 10 as the first and 1009
    // as the last. Reading the list must not add an entry of its own, or the last one would be a
    // different request.
    ASSERT_EQ(requests.size(), 1000);
    EXPECT_TRUE(requests.first().raw.startsWith("GET /i/000000000010.png "));
    EXPECT_TRUE(requests.last().raw.startsWith("GET /i/000000001009.png "));
}

} // namespace image_service_test
