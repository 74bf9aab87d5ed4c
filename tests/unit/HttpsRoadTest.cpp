// The program over real TLS: Debian's nginx with the packaged TLS server block and a
// certificate from the test's own CA, in front of the real image service; the tests' proxy
// tunnels to it with CONNECT and keeps what crossed it.
#include "delivery/TForm1.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"
#include "support/DeliveryTools.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"
#include "support/RealImageService.h"
#include "support/TestSupport.h"
#include "support/TlsSite.h"
#include "upload/PasswordDigest.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;
using testsupport::RealImageService;
using testsupport::TestAuthority;
using testsupport::TlsSite;

namespace https_road_test {

// The real service behind nginx on TLS, at an https:// address it knows as its own.
struct SecureService
{
    // Tells the service the https address that nginx will answer on, so the links it hands out
    // begin with that address although nginx passes requests on to the service's own port. The
    // trusted_proxy line names the loopback address nginx connects from; without it the service
    // would ignore the header saying that a request came over TLS.
    explicit SecureService(const TestAuthority::Leaf& leaf)
        : port(testsupport::freeLocalPort()),
          service({QStringLiteral("--base-url"), QStringLiteral("https://127.0.0.1:%1/").arg(port)},
                  QStringLiteral("trusted_proxy = 127.0.0.1\n")),
          site(leaf, service.port(), port)
    {
    }
    // The tests append paths such as "i/" straight to this, so they rely on it ending in a slash.
    QString baseUrl() const { return site.baseUrl(); }
    // True only when both processes are up. The tests assert it before the first request, so a
    // server that failed to start is not mistaken for a failing client.
    bool isRunning() const { return service.isRunning() && site.isRunning(); }

    // The order of these three members matters, since C++ initialises them as declared: port goes
    // into the service's base URL, and the service's own port must exist before site can forward
    // to it. Destruction runs backwards, so site goes before the service it stands in front of.
    int port;
    RealImageService service;
    TlsSite site;
};

// The program's side of a test: the main form in its own home directory, plus helpers that set it
// up through stored settings or through the Account tab, and a picture to upload.
class SecureHome
{
public:
    SecureHome()
        : address(QStringLiteral("http://127.0.0.1:1/"), // the build's: nothing listens there
                  fixture.home().path() + QStringLiteral("/probe"))
    {
    }
    // The tests call this before fixture.start(), so the settings are already there when the
    // program starts. The writer works on a key and a protection object that live only for this
    // call, so the callback must not keep the reference it is given.
    void store(const std::function<void(SettingsWriter&)>& write)
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        auto protection = platform::createDataProtection();
        SettingsWriter writer(*key, *protection);
        write(writer);
    }
    QString picture()
    {
        // Every pixel is set, and the colours stay in range: x * 4 reaches 252, y * 5 reaches 235,
        // and (x ^ y) * 3 reaches 189. A varied pattern gives the file picture data of its own,
        // which the tunnel test later searches for.
        QImage image(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 3));
        // The name is fixed, so a second call in the same home overwrites the first picture.
        const QString path = fixture.home().path() + QStringLiteral("/tmp.png");
        image.save(path, "PNG");
        return path;
    }
    static QByteArray bytesOf(const QString& path)
    {
        // A file that can't be opened gives an empty array, not an error.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The address and CA file typed into the Account tab and applied.
    void chooseService(const QString& base, const QString& caFile)
    {
        // QLineEdit::setText() does not emit textEdited, the signal for typing by a user, so it is
        // emitted by hand after each change. Button5 then applies both fields, and an empty
        // message means no box came up. An empty caFile takes away the one an earlier call set.
        TMainForm& f = fixture.form();
        f.Edit8->setText(base);
        f.Edit8->textEdited(base);
        f.Edit9->setText(caFile);
        f.Edit9->textEdited(caFile);
        EXPECT_EQ(messageBoxDuring([&] { f.Button5->click(); }), QString());
    }
    // Returns the text of the message box that Button6 brings up. The login and password stay in
    // their fields afterwards, and a later Button5 click works with whatever was put there last.
    QString check(const QString& login, const QString& password)
    {
        fixture.form().Edit2->setText(login);
        fixture.form().Edit3->setText(password);
        return messageBoxDuring([&] { fixture.form().Button6->click(); });
    }

    // Must stay before address, whose initialiser asks the fixture for its home path.
    MainFormFixture fixture;
    testsupport::ServiceAddressForTest address;
};

TEST(HttpsRoad, UploadsTestConnectionTheNoticeAndThePagesOverTls)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    // The program connects to a bare IP address, so the certificate has to carry that address as
    // an IP entry; a DNS name would not match it.
    const TestAuthority::Leaf leaf =
        ca.issue(QStringLiteral("site"), QStringLiteral("IP:127.0.0.1"));
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    SecureService secure(leaf);
    ASSERT_TRUE(secure.isRunning()) << secure.site.errorLog().toStdString();
    secure.service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    const QString base = secure.baseUrl();

    SecureHome home;
    home.store([&](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("service"), base);
        w.text(QStringLiteral("Account"), QStringLiteral("service_ca"), ca.caFile());
    });
    testsupport::BrowserRecorder browser; // before the program's first use of the opener
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.fixture.form();
    TForm1 notice;
    f.setForms(&notice, nullptr);
    const QString file = home.picture();

    // Without an account: delivered, anonymous, the notice links to the https sign-up page.
    EXPECT_EQ(messageBoxDuring([&] { EXPECT_TRUE(f.UploadImg(file, QStringLiteral("c"), false)); }),
              QString());
    // The address comes from the service's reply, so this also shows that the service, reached
    // through nginx, still builds links from its https base URL.
    EXPECT_TRUE(f.LatestUrl.startsWith(base + QStringLiteral("i/"))) << f.LatestUrl.toStdString();
    EXPECT_TRUE(f.NoticeShown);
    EXPECT_TRUE(notice.JvHTLabel1->text().contains(base + QStringLiteral("sign_up/")))
        << notice.JvHTLabel1->text().toStdString();
    // An assertion rather than an expectation, because last() below needs a non-empty array.
    ASSERT_EQ(secure.service.uploads().size(), 1);
    QJsonObject stored = secure.service.uploads().last().toObject();
    EXPECT_EQ(stored.value(QStringLiteral("login")).toString(), QString());
    // Byte for byte: the service must hold the very file that was sent, not a re-encoded picture.
    EXPECT_TRUE(secure.service.picture(stored.value(QStringLiteral("name")).toString()) ==
                SecureHome::bytesOf(file));
    // The address opens in the browser as it came.
    f.LatestScreenshot1->trigger();
    ASSERT_TRUE(browser.waitForCalls(1));
    EXPECT_EQ(browser.calls().value(0), QStringLiteral("1\t") + f.LatestUrl);

    // Test Connection, right and wrong.
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw")),
              QStringLiteral("Connection Successful"));
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("wrong")),
              QStringLiteral("Login or Password did not match"));

    // With the account stored: the picture is the user's, and the user's page opens.
    home.check(QStringLiteral("ann"), QStringLiteral("pw"));
    // The check just before this put the right password back into the field, where the failed one
    // had left "wrong". Button5Click() stores what the fields hold, so the next upload goes out as
    // ann.
    f.Button5Click();
    EXPECT_EQ(messageBoxDuring([&] { EXPECT_TRUE(f.UploadImg(file, QStringLiteral("c"), false)); }),
              QString());
    EXPECT_TRUE(f.LatestUrl.startsWith(base + QStringLiteral("i/"))) << f.LatestUrl.toStdString();
    // The service's list keeps growing through the test: one anonymous upload, then this one.
    ASSERT_EQ(secure.service.uploads().size(), 2);
    stored = secure.service.uploads().last().toObject();
    EXPECT_EQ(stored.value(QStringLiteral("login")).toString(), QStringLiteral("ann"));
    f.MyPage1->trigger();
    ASSERT_TRUE(browser.waitForCalls(2));
    // Recorded calls add up as well: index 0 is the picture opened earlier, index 1 is the user's
    // page.
    EXPECT_EQ(browser.calls().value(1), QStringLiteral("1\t") + base + QStringLiteral("user/ann"));
    // The page is served over TLS; its pictures are the signed-in owner's to see.
    const QByteArray page = secure.service.get(QStringLiteral("user/ann"));
    EXPECT_TRUE(page.contains("Screenshots of ann")) << page.left(400).constData();
}

// Sends two posts, a login check and an upload, through a proxy that wants a login of its own,
// then reads what the proxy recorded to show that TLS hid the account's data and the picture.
TEST(HttpsRoad, ThroughTheProxysTunnelNothingCrossesInClear)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    const TestAuthority::Leaf leaf =
        ca.issue(QStringLiteral("site"), QStringLiteral("IP:127.0.0.1"));
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    SecureService secure(leaf);
    ASSERT_TRUE(secure.isRunning()) << secure.site.errorLog().toStdString();
    secure.service.addAccount(QStringLiteral("ann"), QStringLiteral("a secret password"));
    ImageService proxy(QStringLiteral("px:px-pass"));
    ASSERT_TRUE(proxy.isRunning());

    SecureHome home;
    home.store([&](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("service"), secure.baseUrl());
        w.text(QStringLiteral("Account"), QStringLiteral("service_ca"), ca.caFile());
        w.text(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("ann"));
        w.password(QStringLiteral("Account"), QStringLiteral("pass"),
                   QStringLiteral("a secret password"));
        // Turns the proxy on; the address, port and login below belong to the proxy, not to the
        // image service.
        w.number(QStringLiteral("Config"), QStringLiteral("proxy"), 1);
        w.text(QStringLiteral("Config"), QStringLiteral("proxy_serv"), QStringLiteral("127.0.0.1"));
        w.text(QStringLiteral("Config"), QStringLiteral("proxy_port"),
               QString::number(proxy.proxyPort()));
        w.text(QStringLiteral("Config"), QStringLiteral("proxy_login"), QStringLiteral("px"));
        w.password(QStringLiteral("Config"), QStringLiteral("proxy_pass"),
                   QStringLiteral("px-pass"));
    });
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.fixture.form();
    const QString file = home.picture();
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("a secret password")),
              QStringLiteral("Connection Successful"));
    EXPECT_EQ(messageBoxDuring([&] { EXPECT_TRUE(f.UploadImg(file, QStringLiteral("c"), false)); }),
              QString());
    ASSERT_EQ(secure.service.uploads().size(), 1);
    // The account was only stored, never applied in the form, so this shows the upload used the
    // stored login and password.
    EXPECT_EQ(secure.service.uploads().last().toObject().value(QStringLiteral("login")).toString(),
              QStringLiteral("ann"));

    // The recording may trail the replies, hence the wait. Two posts with two entries each make
    // four; the exact count after it catches an extra connection or a retry.
    ASSERT_TRUE(testsupport::waitFor([&] { return proxy.requests().size() >= 4; }));
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 4); // per post: its CONNECT, then what crossed the tunnel
    // The CONNECT must name nginx's TLS port, not the service's plain one.
    const QByteArray where = "127.0.0.1:" + QByteArray::number(secure.port);
    const QByteArray digest = PasswordDigest(QStringLiteral("a secret password")).toLatin1();
    const QByteArray picture = SecureHome::bytesOf(file);
    // Entries come in pairs: 0 and 1 are the login check's CONNECT and tunnel, 2 and 3 the
    // upload's.
    for (int i : {0, 2}) {
        EXPECT_EQ(requests[i].via, QStringLiteral("proxy"));
        EXPECT_TRUE(requests[i].raw.startsWith("CONNECT " + where + " HTTP/1.0\r\n"));
        // The CONNECT itself crosses in clear, so it may carry the proxy's login but not the
        // account's digest.
        EXPECT_TRUE(requests[i].raw.contains("Proxy-Authorization: Basic cHg6cHgtcGFzcw==\r\n"));
        EXPECT_FALSE(requests[i].raw.contains(digest));
        const QByteArray seen = requests[i + 1].raw;
        EXPECT_EQ(requests[i + 1].via, QStringLiteral("tunnel"));
        // A TLS connection opens with a handshake record: type byte 0x16, then major number 0x03.
        EXPECT_TRUE(seen.startsWith("\x16\x03")) << "no TLS handshake in the tunnel";
        EXPECT_FALSE(seen.contains(digest));
        EXPECT_FALSE(seen.contains("login_check.php"));
        EXPECT_FALSE(seen.contains("upload.php"));
        // Taken from the middle, since the start of a PNG is much the same in any file. If the
        // picture could not be read, the slice would be empty, contains() would find it, and the
        // check would fail rather than pass by accident.
        EXPECT_FALSE(seen.contains(picture.mid(picture.size() / 2, 48)));
    }
    // The upload's tunnel carried at least the picture's size.
    EXPECT_GT(requests[3].raw.size(), picture.size());
}

TEST(HttpsRoad, RefusedCertificatesSayWhyAndThePictureIsKept)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    TestAuthority other(QStringLiteral("Someone Else's CA"));
    const QString local = QStringLiteral("IP:127.0.0.1");
    // One row per certificate. The refused rows each have a single thing wrong, so the reason
    // shown can come from nothing else. The accepted row stands last, which also shows that four
    // refusals in the same form do not spoil a later good connection.
    const struct
    {
        const char* name;
        TestAuthority::Leaf leaf;
        // Whether the CA file of `ca` is entered in the Account tab; it is never the file of
        // `other`.
        bool caFile;
        QString reason; // empty: accepted
    } cases[] = {
        {"the private CA's server, no CA file", ca.issue(QStringLiteral("a"), local), false,
         QStringLiteral("The server's certificate is not trusted.")},
        {"another CA's server", other.issue(QStringLiteral("b"), local), true,
         QStringLiteral("The server's certificate is not trusted.")},
        {"expired",
         ca.issue(QStringLiteral("c"), local, QStringLiteral("20200101000000Z"),
                  QStringLiteral("20200201000000Z")),
         true, QStringLiteral("The server's certificate has expired.")},
        {"another name", ca.issue(QStringLiteral("d"), QStringLiteral("DNS:other.example")), true,
         QStringLiteral("The server's certificate is for a different name.")},
        {"the private CA's server with the CA file", ca.issue(QStringLiteral("e"), local), true,
         QString()},
    };
    // Asked after the table is built, so that certificates that could not be issued stop the test
    // here and not as a puzzling refusal.
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    ASSERT_TRUE(other.ok()) << other.error().toStdString();
    SecureHome home;
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.fixture.form();
    const QString file = home.picture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service and nginx for each row, so the upload counts below start from zero.
        SecureService secure(c.leaf);
        ASSERT_TRUE(secure.isRunning()) << secure.site.errorLog().toStdString();
        secure.service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
        home.chooseService(secure.baseUrl(), c.caFile ? ca.caFile() : QString());
        int kept = 0;
        bool delivered = false;
        // The last argument is called when delivery fails, and the sentence it returns ends the
        // message box's text. Counting the calls shows that the picture is kept exactly once on a
        // refusal and not at all on success.
        const QString message = messageBoxDuring([&] {
            delivered = f.UploadImg(file, QStringLiteral("c"), false, [&] {
                ++kept;
                return QStringLiteral("The picture is kept in the test's folder.");
            });
        });
        const QString check = home.check(QStringLiteral("ann"), QStringLiteral("pw"));
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(delivered);
            EXPECT_EQ(message, QString());
            EXPECT_EQ(kept, 0);
            EXPECT_EQ(secure.service.uploads().size(), 1);
            EXPECT_EQ(check, QStringLiteral("Connection Successful"));
            continue;
        }
        EXPECT_FALSE(delivered);
        EXPECT_EQ(kept, 1);
        const QString cantConnect = QStringLiteral("Can't connect to ") + secure.baseUrl();
        // Three lines: the address that failed, the reason, and the callback's sentence. The
        // connection check below gives the first two only, having no picture to keep.
        EXPECT_EQ(message, cantConnect + QLatin1Char('\n') + c.reason +
                               QStringLiteral("\nThe picture is kept in the test's folder."));
        EXPECT_EQ(check, cantConnect + QLatin1Char('\n') + c.reason);
        // The refusal came before the post was delivered: nothing was stored.
        EXPECT_EQ(secure.service.uploads().size(), 0);
    }
}

} // namespace https_road_test

namespace https_road_test {

// curl's whole answer (head and body), trusting `caFile`.
QString curl(const QStringList& words)
{
    // -i puts the headers in the output and -s leaves out the progress meter; the time limit of 20
    // seconds keeps a stuck server from hanging the test. Redirects are not followed, which lets a
    // caller see a 301 itself. A caller using TLS passes --cacert among its own words.
    return testsupport::run(QStringLiteral("curl"),
                            QStringList{QStringLiteral("-s"), QStringLiteral("-i"),
                                        QStringLiteral("--max-time"), QStringLiteral("20")} +
                                words);
}

TEST(HttpsRoad, BehindTlsTheServiceMarksItsCookiesSecureAndPlainPagesGoOver)
{
    TestAuthority ca(QStringLiteral("Vantelo Test CA"));
    const TestAuthority::Leaf leaf =
        ca.issue(QStringLiteral("site"), QStringLiteral("IP:127.0.0.1"));
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    SecureService secure(leaf);
    ASSERT_TRUE(secure.isRunning()) << secure.site.errorLog().toStdString();
    const QString base = secure.baseUrl();

    const QString overTls =
        curl({QStringLiteral("--cacert"), ca.caFile(), base + QStringLiteral("sign_up/")});
    EXPECT_TRUE(overTls.startsWith(QStringLiteral("HTTP/1.1 200"))) << overTls.toStdString();
    // [^\r]* keeps the match within one header line, so a "Secure" elsewhere in the answer can't
    // satisfy it. The attribute has to be the last on its line.
    EXPECT_TRUE(
        overTls.contains(QRegularExpression(QStringLiteral("\r\nSet-Cookie: [^\r]*; Secure\r\n"),
                                            QRegularExpression::CaseInsensitiveOption)))
        << overTls.left(800).toStdString();
    EXPECT_TRUE(overTls.contains(QStringLiteral("\r\nStrict-Transport-Security: max-age="),
                                 Qt::CaseInsensitive))
        << overTls.left(800).toStdString();

    // Straight to the service, the same page has no reason for either: the header that says
    // TLS counts only from the trusted proxy, and this request says nothing.
    const QString direct =
        curl({QStringLiteral("http://127.0.0.1:%1/sign_up/").arg(secure.service.port())});
    // The cookie has to be there first; without one, finding no "; Secure" would prove nothing.
    EXPECT_TRUE(direct.contains(QStringLiteral("Set-Cookie:"), Qt::CaseInsensitive))
        << direct.left(800).toStdString();
    EXPECT_FALSE(direct.contains(QStringLiteral("; Secure"))) << direct.left(800).toStdString();
    EXPECT_FALSE(direct.contains(QStringLiteral("Strict-Transport-Security"), Qt::CaseInsensitive));

    // The plain block: pages go over to https, a program's post is told in words.
    const QString plain = QStringLiteral("http://127.0.0.1:%1/").arg(secure.site.plainPort());
    const QString page = curl({plain + QStringLiteral("user/ann")});
    EXPECT_TRUE(page.startsWith(QStringLiteral("HTTP/1.1 301"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("\r\nLocation: https://127.0.0.1")))
        << page.toStdString();
    // -F makes this a multipart POST, the form in which a program would send an upload.
    const QString post = curl({QStringLiteral("-F"), QStringLiteral("login=ann"),
                               plain + QStringLiteral("upload/upload.php")});
    EXPECT_TRUE(post.startsWith(QStringLiteral("HTTP/1.1 200"))) << post.toStdString();
    // The blank line in front ties the text to the very start of the body. The status is still
    // 200, so the client learns of the refusal from the body alone.
    EXPECT_TRUE(
        post.contains(QStringLiteral("\r\n\r\nError: This service takes uploads over HTTPS only")))
        << post.toStdString();
}

TEST(HttpsRoad, AForwardedProtoFromAnyoneButTheTrustedProxyMeansNothing)
{
    // Unlike SecureService, this one gets no trusted_proxy line, though its base URL is https too.
    // The two differ in whom they believe, not in the address they know as their own.
    RealImageService service(
        {QStringLiteral("--base-url"), QStringLiteral("https://shots.example.org/")});
    ASSERT_TRUE(service.isRunning());
    const QString from = QStringLiteral("http://127.0.0.1:%1/sign_up/").arg(service.port());
    // The request comes from the loopback address, the same one SecureService trusts by name.
    // Being local is therefore not enough: without the setting the header must change nothing, and
    // the https base URL must not turn the Secure mark on by itself.
    const QString told =
        curl({QStringLiteral("-H"), QStringLiteral("X-Forwarded-Proto: https"), from});
    EXPECT_TRUE(told.contains(QStringLiteral("Set-Cookie:"), Qt::CaseInsensitive))
        << told.left(600).toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("; Secure")));
    EXPECT_FALSE(told.contains(QStringLiteral("Strict-Transport-Security"), Qt::CaseInsensitive));
}

} // namespace https_road_test
