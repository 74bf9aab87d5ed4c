// "Test Connection" and Upload against the real image service (service/), directly and through
// the tests' own proxy.
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"
#include "support/RealImageService.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;
using testsupport::RealImageService;

namespace real_service_test {

// Drives the main form's connection check and its upload against a running image service, first
// directly and then through a proxy that wants a login. RealHome holds the service, the form's
// fixture and the address that points the form at the service; its helpers fill in the form's
// fields and return what a message box said. A test adds the account, starts the fixture and only
// then touches the form. Which way a request took is read from the proxy's own record, and what
// arrived is read from the service.
class RealHome
{
public:
    RealHome() : address(service.baseUrl(), fixture.home().path() + QStringLiteral("/probe")) {}
    TMainForm& form() { return fixture.form(); }
    // The answer is the text of the message box the click brings up. The login and password are
    // only typed, not applied first, so the check has to work on what the fields hold.
    QString check(const QString& login, const QString& password)
    {
        form().Edit2->setText(login);
        form().Edit3->setText(password);
        return messageBoxDuring([&] { form().Button6->click(); });
    }
    // The login and password match the "ann:s3cret" the tests give their proxy. Calling the Apply
    // handler puts the proxy into use, and nothing here switches it off again, so direct cases
    // must run before proxied ones.
    void useProxy(int port)
    {
        form().CheckBox4->setChecked(true);
        form().Edit5->setText(QStringLiteral("127.0.0.1"));
        form().Edit4->setText(QString::number(port));
        form().Edit6->setText(QStringLiteral("ann"));
        form().Edit7->setText(QStringLiteral("s3cret"));
        form().Button5Click();
    }
    QString picture()
    {
        // No channel overflows: x * 4 ends at 252, y * 6 at 234, and x ^ y stays below 64, so its
        // triple ends at 189. Pixel (5, 3) becomes (20, 18, 18). Neighbouring pixels differ, so
        // shifted or swapped data would show, and PNG keeps the values exactly.
        QImage image(64, 40, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 6, (x ^ y) * 3));
        const QString path = fixture.home().path() + QStringLiteral("/tmp.png");
        image.save(path, "PNG");
        return path;
    }

    // The order of these members matters: address is built from the service's URL and the
    // fixture's home folder, so both must exist before it, and it is destroyed before them.
    RealImageService service;
    MainFormFixture fixture;
    testsupport::ServiceAddressForTest address;
};

TEST(RealService, TestConnectionRightAndWrongDirectAndThroughTheProxy)
{
    RealHome home;
    ASSERT_TRUE(home.service.isRunning());
    home.service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    ImageService proxy(QStringLiteral("ann:s3cret"));
    ASSERT_TRUE(proxy.isRunning());
    ASSERT_TRUE(home.fixture.start());
    const QString ok = QStringLiteral("Connection Successful");
    // A wrong password and an unknown login get the same words; the second and third checks below
    // hold the form to that.
    const QString no = QStringLiteral("Login or Password did not match");
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw")), ok);
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw2")), no);
    EXPECT_EQ(home.check(QStringLiteral("bob"), QStringLiteral("pw")), no);
    // The proxy is already running but not yet set in the form, so the three checks so far must
    // have gone past it.
    EXPECT_TRUE(proxy.requests().isEmpty());

    home.useProxy(proxy.proxyPort());
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw")), ok);
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw2")), no);
    const auto requests = proxy.requests();
    // An ASSERT, because the lines below index into the list. Two checks were made since the proxy
    // was set, one request each.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].via, QStringLiteral("proxy"));
    // A proxy is sent the full URL in the request line, where a server asked directly would see
    // just the path. The base URL ends in a slash, so the script name follows it at once.
    EXPECT_TRUE(requests[0].raw.startsWith("POST " + home.service.baseUrl().toLatin1() +
                                           "login_check.php HTTP/1.0\r\n"));
}

TEST(RealService, UploadWithAndWithoutAnAccountDirectAndThroughTheProxy)
{
    RealHome home;
    ASSERT_TRUE(home.service.isRunning());
    home.service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    ImageService proxy(QStringLiteral("ann:s3cret"));
    ASSERT_TRUE(home.fixture.start());
    const QString file = home.picture();
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();

    struct Case
    {
        const char* what;
        bool account;
        bool viaProxy;
    };
    // The service keeps its uploads across the cases, so the expected number grows by one each
    // round and the last entry belongs to the current case.
    int count = 0;
    for (const Case& c : {Case{"anonymous", false, false}, Case{"with the account", true, false},
                          Case{"anonymous through the proxy", false, true},
                          Case{"with the account through the proxy", true, true}}) {
        SCOPED_TRACE(c.what);
        // The proxy stays on once applied, so the fourth case finds the box ticked and skips this.
        if (c.viaProxy && !home.form().CheckBox4->isChecked())
            home.useProxy(proxy.proxyPort());
        {
            // The settings are written behind the form's back. The block closes the writer and the
            // key before LoadSettings reads them. Anonymous cases write empty texts rather than
            // nothing, or the third case would still upload as "ann" from the second.
            auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
            auto protection = platform::createDataProtection();
            SettingsWriter w(*key, *protection);
            w.text(QStringLiteral("Account"), QStringLiteral("login"),
                   c.account ? QStringLiteral("ann") : QString());
            w.password(QStringLiteral("Account"), QStringLiteral("pass"),
                       c.account ? QStringLiteral("pw") : QString());
        }
        // The form started before these settings were written, so it has to load them again to
        // upload under the right account.
        home.form().LoadSettings();
        // An empty result means no message box came up, so the upload reported no error.
        EXPECT_EQ(
            messageBoxDuring([&] { home.form().UploadImg(file, QStringLiteral("c"), false); }),
            QString());
        ++count;
        // The service may list the upload a little later than UploadImg returns, hence the wait.
        // The size must match exactly: a picture sent twice would run into the timeout.
        ASSERT_TRUE(testsupport::waitFor([&] { return home.service.uploads().size() == count; }));
        const QJsonObject stored = home.service.uploads().last().toObject();
        EXPECT_EQ(stored.value(QStringLiteral("login")).toString(),
                  c.account ? QStringLiteral("ann") : QString());
        const QString name = stored.value(QStringLiteral("name")).toString();
        EXPECT_TRUE(home.service.picture(name) == bytes) << "the picture came back changed";
        EXPECT_EQ(QImage::fromData(home.service.picture(name)), QImage(file));
    }
    // One request for each of the two proxied uploads, none from the direct ones.
    EXPECT_EQ(proxy.requests().size(), 2);
}

} // namespace real_service_test
