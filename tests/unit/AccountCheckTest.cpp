// The "Test Connection" button against the project's local image service.
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/PasswordEncoding.h"
#include "settings/StoredSettings.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"
#include "upload/PasswordDigest.h"

#include <QCheckBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;

namespace account_check_test {

// Bundles the image service, the main form's fixture and the address that points the program at
// the service. Tests store settings first, then call fixture.start(), then click.
class CheckHome
{
public:
    // The same name and password are typed into the proxy fields by the proxy test; they are
    // separate from the accounts that tests add to the service.
    CheckHome()
        : service(QStringLiteral("ann:s3cret")),
          address(service.baseUrl(), fixture.home().path() + QStringLiteral("/probe"))
    {
    }
    // Writes settings under the Vantelo key directly, without the form. The tests call it before
    // fixture.start(), so the form starts with these values already in place.
    void store(const std::function<void(SettingsWriter&)>& write)
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        auto protection = platform::createDataProtection();
        SettingsWriter writer(*key, *protection);
        write(writer);
    }
    TMainForm& form() { return fixture.form(); }
    // Types into the Account tab and clicks "Test Connection" like a user.
    QString check(const QString& login, const QString& password)
    {
        form().Edit2->setText(login);
        form().Edit3->setText(password);
        // Gives the text of the message box that the click brings up, which is how the tests read
        // the outcome.
        return messageBoxDuring([&] { form().Button6->click(); });
    }

    // Declaration order matters: address is built from the service's URL and the fixture's home
    // path, so both must come before it. It is also destroyed first.
    ImageService service;
    MainFormFixture fixture;
    testsupport::ServiceAddressForTest address;
};

TEST(AccountCheck, AsksForBothFieldsBeforeSending)
{
    CheckHome home;
    ASSERT_TRUE(home.service.isRunning());
    ASSERT_TRUE(home.fixture.start());
    const QString ask = QStringLiteral("Please enter login and password first");
    EXPECT_EQ(home.check(QStringLiteral("ann"), QString()), ask);
    EXPECT_EQ(home.check(QString(), QStringLiteral("pw")), ask);
    EXPECT_EQ(home.check(QString(), QString()), ask);
    // The message alone would not prove that nothing was sent; the empty request list does. No
    // account was added, so the filled-in try further down is refused.
    EXPECT_TRUE(home.service.requests().isEmpty());
    // Both filled: the request goes out.
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw")),
              QStringLiteral("Login or Password did not match"));
    EXPECT_EQ(home.service.requests().size(), 1);
}

TEST(AccountCheck, ThreeOutcomes)
{
    CheckHome home;
    ASSERT_TRUE(home.service.isRunning());
    home.service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    ASSERT_TRUE(home.fixture.start());
    const QString ok = QStringLiteral("Connection Successful");
    const QString no = QStringLiteral("Login or Password did not match");
    const QString cant = QStringLiteral("Can't connect to ") + home.service.baseUrl();
    // Adds the login_check.php path to a case's behaviour, so that the prepared reply is meant for
    // the login request.
    const auto login = [](std::initializer_list<std::pair<QString, QJsonValue>> v) {
        QJsonObject o(v);
        o.insert(QStringLiteral("path"), QStringLiteral("login_check.php"));
        return o;
    };
    // Only a complete reply with the exact body "1" counts as success: "1" with a line end is a
    // mismatch, and "1" with status 500 is a failed connection. An empty behaviour leaves the
    // answer to the service's own account list.
    const struct
    {
        const char* name;
        QString password;
        QJsonObject behaviour;
        QString message;
    } cases[] = {
        {"known account", QStringLiteral("pw"), {}, ok},
        {"wrong password", QStringLiteral("pw2"), {}, no},
        {"1 and a line end", QStringLiteral("pw"),
         login({{QStringLiteral("body"), QStringLiteral("1\r\n")}}), no},
        {"1 with status 500", QStringLiteral("pw"),
         login({{QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("1")}}),
         cant},
        {"redirect", QStringLiteral("pw"),
         login({{QStringLiteral("redirect"), QStringLiteral("http://127.0.0.1:1/")}}), cant},
        {"cut", QStringLiteral("pw"),
         login({{QStringLiteral("cut"), true}, {QStringLiteral("body"), QStringLiteral("11")}}),
         cant},
        {"empty answer", QStringLiteral("pw"), login({{QStringLiteral("body"), QString()}}), no},
        // The service could not check (its database away): its words, not a wrong password.
        {"an error", QStringLiteral("pw"),
         login({{QStringLiteral("body"),
                 QStringLiteral("Error: The service cannot reach its database just now.")}}),
         QStringLiteral("Error: The service cannot reach its database just now.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's requests, so each case can expect exactly one. The account
        // added before the loop has to survive this, as "known account" still succeeds after it.
        home.service.reset();
        if (!c.behaviour.isEmpty())
            home.service.next(c.behaviour);
        EXPECT_EQ(home.check(QStringLiteral("ann"), c.password), c.message);
        EXPECT_EQ(home.service.requests().size(), 1);
    }
}

TEST(AccountCheck, SendsTheTypedAccountAndKeepsTheStoredOne)
{
    CheckHome home;
    ASSERT_TRUE(home.service.isRunning());
    // The stored account differs from the typed one in both fields, so a check that used or
    // overwrote the stored values would show.
    home.store([](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("stored"));
        w.password(QStringLiteral("Account"), QStringLiteral("pass"), QStringLiteral("old"));
    });
    home.service.addAccount(QStringLiteral("zoë"), QStringLiteral("néw"));
    ASSERT_TRUE(home.fixture.start());
    EXPECT_EQ(home.check(QStringLiteral("zoë"), QStringLiteral("néw")),
              QStringLiteral("Connection Successful"));
    const auto requests = home.service.requests();
    // Stops the test here if the count is wrong, since requests[0] is read next.
    ASSERT_EQ(requests.size(), 1);
    const QByteArray raw = requests[0].raw;
    EXPECT_TRUE(raw.startsWith("POST /login_check.php HTTP/1.0\r\nConnection: keep-alive\r\n"));
    // The two fields use different encodings: the login goes out as UTF-8, where ë is C3 AB, while
    // the password is digested from single-byte text, where é is E9.
    EXPECT_TRUE(raw.contains("name=\"login\"\r\n\r\nzo\xC3\xAB\r\n"));
    EXPECT_TRUE(raw.contains("name=\"pass\"\r\n\r\n" + md5Digest("n\xE9w") + "\r\n"));
    // The check carries the account fields only, without the screenshot and comment parts.
    EXPECT_FALSE(raw.contains("name=\"screen\""));
    EXPECT_FALSE(raw.contains("name=\"comment\""));
    // Reading the settings back shows that a successful check leaves the stored login and password
    // as they were.
    EXPECT_EQ(home.form().settings().get(QStringLiteral("login")).text(), QStringLiteral("stored"));
    EXPECT_EQ(home.form().settings().get(QStringLiteral("pass")).text(), QStringLiteral("old"));
}

TEST(AccountCheck, OlderStoredPasswordDigestsItsStoredBytes)
{
    CheckHome home;
    ASSERT_TRUE(home.service.isRunning());
    // Four raw bytes above and below ASCII's limit, with the length given explicitly. They are not
    // valid UTF-8, so any detour through that encoding would change the digest.
    const QByteArray bytes("\xE9t\xE9\xA7", 4);
    home.store([&](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("ann"));
        // Written with text() and EncodePassword rather than password(), which puts the older
        // stored form in place.
        w.text(QStringLiteral("Account"), QStringLiteral("pass"), EncodePassword(bytes));
    });
    // The service is given the digest of the raw bytes, so the check succeeds only if the program
    // recovers exactly those bytes.
    home.service.addAccountDigest(QStringLiteral("ann"), md5Digest(bytes));
    ASSERT_TRUE(home.fixture.start());
    // Clicks the button directly, because check() would type over the password that the form
    // loaded from the settings.
    EXPECT_EQ(messageBoxDuring([&] { home.form().Button6->click(); }),
              QStringLiteral("Connection Successful"));
    // Saved again in the new form, the password still digests to the same bytes.
    home.form().Button5Click();
    EXPECT_EQ(messageBoxDuring([&] { home.form().Button6->click(); }),
              QStringLiteral("Connection Successful"));
    // One request for each of the two clicks; saving in between sends none.
    EXPECT_EQ(home.service.requests().size(), 2);
}

TEST(AccountCheck, UsesTheProxySettingsLastApplied)
{
    CheckHome home;
    ASSERT_TRUE(home.service.isRunning());
    home.service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.form();
    // Changes the fields on the form only; the proxy takes effect once Button5Click applies them.
    f.CheckBox4->setChecked(true);
    f.Edit5->setText(QStringLiteral("127.0.0.1"));
    f.Edit4->setText(QString::number(home.service.proxyPort()));
    f.Edit6->setText(QStringLiteral("ann"));
    f.Edit7->setText(QStringLiteral("s3cret"));
    // Not applied yet: straight to the service.
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw")),
              QStringLiteral("Connection Successful"));
    auto requests = home.service.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].via, QStringLiteral("service"));
    // Applied: through the proxy, with its credentials.
    f.Button5Click();
    // Empties the request list so that the counts below belong to the next check alone. The
    // account stays, since that check still succeeds.
    home.service.reset();
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw")),
              QStringLiteral("Connection Successful"));
    requests = home.service.requests();
    // A single check through the proxy is recorded twice, once by the proxy and once by the
    // service behind it, with the proxy's copy first.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].via, QStringLiteral("proxy"));
    // A request to a proxy names the full URL in its first line, where a direct one has only the
    // path, as in "POST /login_check.php".
    EXPECT_TRUE(requests[0].raw.startsWith("POST " + home.service.baseUrl().toLatin1() +
                                           "login_check.php HTTP/1.0\r\n"));
    // Proxy switched off and applied: straight to the service, no proxy header left.
    f.CheckBox4->setChecked(false);
    f.Button5Click();
    home.service.reset();
    EXPECT_EQ(home.check(QStringLiteral("ann"), QStringLiteral("pw")),
              QStringLiteral("Connection Successful"));
    requests = home.service.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].via, QStringLiteral("service"));
    // The prefix covers every header whose name starts this way, Proxy-Authorization among them,
    // so the credentials still in the form's fields must not be sent on a direct connection.
    EXPECT_FALSE(requests[0].raw.contains("Proxy-"));
}

} // namespace account_check_test
