// The service's address as a setting: the user's, the administrator's for every user of the
// machine, the build's; links and Test Connection follow it; what is no address is refused.
#include "shell/ServiceAddress.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"
#include "support/DeliveryTools.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::EnvironmentFor;
using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;

namespace service_address_test {

// An administrator's settings file for every user, in a folder of $XDG_CONFIG_DIRS.
class MachineSettings
{
public:
    // The search path becomes "<dir>/none:<dir>". The first folder does not exist, so the settings
    // are found only if the lookup goes on to the second. The text is written as it stands, so
    // callers supply the section and the type prefix themselves.
    explicit MachineSettings(const QByteArray& text)
        : dirs_("XDG_CONFIG_DIRS", (dir_.path() + QStringLiteral("/none:")).toLocal8Bit() +
                                       QFile::encodeName(dir_.path()))
    {
        QDir().mkpath(dir_.path() + QStringLiteral("/Vantelo"));
        QFile file(dir_.path() + QStringLiteral("/Vantelo/settings.ini"));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }

private:
    // Declared before dirs_, whose value is made from this folder's path. On destruction the
    // environment entry goes first, while the folder is still there.
    QTemporaryDir dir_;
    EnvironmentFor dirs_;
};

// Writes to the user's own settings store without going through the form. The writer is valid only
// during the callback, and key and protection are released on return. Call it before the fixture
// starts, so that the form finds the values when it loads.
void storeAccount(const std::function<void(SettingsWriter&)>& write)
{
    auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
    auto protection = platform::createDataProtection();
    SettingsWriter writer(*key, *protection);
    write(writer);
}

QString hostOf(const ImageService& s)
{
    return QStringLiteral("127.0.0.1:%1").arg(s.port());
}

// Three services run side by side, one for each place an address can come from. For each
// combination the test checks the address in use, the texts and links made from it, and which
// service a connection check really reaches.
TEST(ServiceAddress, TheUsersTheAdministratorsOrTheBuilds)
{
    // The build's address is the one the test run names.
    ImageService built, users, administrators;
    // All three know the same account, so a successful login alone does not tell which one
    // answered; the request counts further down do.
    for (ImageService* s : {&built, &users, &administrators}) {
        ASSERT_TRUE(s->isRunning());
        s->addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    }
    const struct
    {
        const char* name;
        const ImageService* user; // null: nothing stored
        const ImageService* administrator;
        // One of the three services above, compared by pointer when the requests are counted.
        const ImageService* used;
    } cases[] = {
        {"neither", nullptr, nullptr, &built},
        {"the user's", &users, nullptr, &users},
        {"the administrator's", nullptr, &administrators, &administrators},
        {"both: the user's wins", &users, &administrators, &users},
    };
    testsupport::BrowserRecorder browser; // before the program's first use of the opener
    // The recorder outlives the loop and keeps its calls, so this counts up over the cases: the
    // second case waits for two calls and reads the one at index 1.
    int opened = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so an address or account stored in one does not leak into
        // the next.
        MainFormFixture fixture;
        testsupport::ServiceAddressForTest address(built.baseUrl(), fixture.home().path() +
                                                                        QStringLiteral("/probe"));
        // Set up only when the case has an administrator, and gone at the end of the round, so the
        // next case sees the ordinary search path. It must be in place before the fixture starts.
        // The value carries a "text:" prefix because this file is written raw, not through
        // SettingsWriter.
        std::optional<MachineSettings> machine;
        if (c.administrator)
            machine.emplace("# for every user\n[Account]\nservice=text:" +
                            c.administrator->baseUrl().toLatin1() + "\n");
        if (c.user)
            storeAccount([&](SettingsWriter& w) {
                w.text(QStringLiteral("Account"), QStringLiteral("service"), c.user->baseUrl());
            });
        // The services live through all four cases, so earlier requests have to be cleared for the
        // counts of 1 and 0 to hold. The accounts added above survive this, as the login below
        // shows.
        for (ImageService* s : {&built, &users, &administrators})
            s->reset();
        ASSERT_TRUE(fixture.start());
        TMainForm& f = fixture.form();

        EXPECT_EQ(serviceBaseUrl(), c.used->baseUrl());
        // The field shows just what the user stored. An address that comes from elsewhere appears
        // as the placeholder, so it is not taken for the user's own.
        EXPECT_EQ(f.Edit8->text(), c.user ? c.user->baseUrl() : QString());
        // The placeholder names what would apply if the field were empty. With both set it
        // therefore shows the administrator's address although the user's is in use.
        EXPECT_EQ(f.Edit8->placeholderText(),
                  (c.administrator ? c.administrator : &built)->baseUrl());
        EXPECT_TRUE(f.JvHTLabel1->text().contains(c.used->baseUrl() + QStringLiteral("sign_up/")))
            << f.JvHTLabel1->text().toStdString();
        EXPECT_TRUE(
            f.JvHTLabel1->text().contains(c.used->baseUrl() + QStringLiteral("lost_pass/")));
        EXPECT_TRUE(
            f.JvHTLabel1->text().contains(QStringLiteral("Create account on ") + hostOf(*c.used)));
        EXPECT_EQ(f.MyPage1->text(), QStringLiteral("My page on ") + hostOf(*c.used));

        f.Edit2->setText(QStringLiteral("ann"));
        f.Edit3->setText(QStringLiteral("pw"));
        EXPECT_EQ(messageBoxDuring([&] { f.Button6->click(); }),
                  QStringLiteral("Connection Successful"));
        // Exactly one request at the service in use and none at the other two.
        for (const ImageService* s : {&built, &users, &administrators})
            EXPECT_EQ(s->requests().size(), s == c.used ? 1 : 0) << s->baseUrl().toStdString();

        // The user's page, once an account is stored.
        f.Button5Click();
        // The page's address ends in the stored login, which is why the fields were applied just
        // before. Opening happens outside the form, so the next line waits for the recorder.
        f.MyPage1->trigger();
        ASSERT_TRUE(browser.waitForCalls(++opened));
        EXPECT_EQ(browser.calls().value(opened - 1),
                  QStringLiteral("1\t") + c.used->baseUrl() + QStringLiteral("user/ann"));
    }
}

// An accepted address is http or https with a host, and may carry a port and a path. A missing
// closing slash is added, because callers append "sign_up/" or "user/ann" directly. The refused
// rows each break one thing: no scheme, another scheme, no host, a login, a query, a fragment, a
// leading space, a scheme in capitals, a space in the host.
TEST(ServiceAddress, TypedAddressesAreStoredAsUsedAndOthersRefused)
{
    const struct
    {
        const char* typed;
        const char* stored; // null: refused
    } cases[] = {
        {"https://shots.example.org/", "https://shots.example.org/"},
        {"https://shots.example.org", "https://shots.example.org/"},
        {"http://127.0.0.1:8642/v/", "http://127.0.0.1:8642/v/"},
        {"shots.example.org", nullptr},
        {"ftp://shots.example.org/", nullptr},
        {"https://", nullptr},
        {"https://ann:pw@shots.example.org/", nullptr},
        {"https://shots.example.org/?a=1", nullptr},
        {"https://shots.example.org/#top", nullptr},
        {" https://shots.example.org/", nullptr},
        {"HTTPS://shots.example.org/", nullptr},
        {"https://shots example.org/", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> address = serviceAddressFrom(QLatin1String(c.typed));
        EXPECT_EQ(address.has_value(), c.stored != nullptr) << c.typed;
        // Both sides must hold a value before they are compared; a mismatch in that was already
        // reported above.
        if (address && c.stored) {
            EXPECT_EQ(*address, QLatin1String(c.stored)) << c.typed;
        }
    }
}

// Takes one window through a refused Apply, a refused OK, a mended address and an emptied field,
// checking after each step what is stored and, after each Apply, which address is in use.
TEST(ServiceAddress, AMalformedAddressIsRefusedInTheFieldAndNeverSaved)
{
    ImageService built;
    ASSERT_TRUE(built.isRunning());
    MainFormFixture fixture;
    testsupport::ServiceAddressForTest address(built.baseUrl(),
                                               fixture.home().path() + QStringLiteral("/probe"));
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    // Opens the store anew on each call, so it reports what was really saved and not what the form
    // remembers.
    const auto stored = [] {
        return platform::openSettingsKey(QStringLiteral("Vantelo"))
            ->read(QStringLiteral("Account"), QStringLiteral("service"));
    };

    f.PageControl1->setCurrentIndex(0);
    f.Edit8->setText(QStringLiteral("shots.example.org"));
    // A perfectly good change next to the bad address: it must not be saved either, which shows
    // that Apply checks the address before it writes.
    f.Edit2->setText(QStringLiteral("ann"));
    EXPECT_EQ(messageBoxDuring([&] { f.Button5->click(); }),
              malformedServiceAddressText(QStringLiteral("shots.example.org")));
    EXPECT_EQ(stored().kind, platform::ValueKind::Missing);
    EXPECT_EQ(platform::openSettingsKey(QStringLiteral("Vantelo"))
                  ->read(QStringLiteral("Account"), QStringLiteral("login"))
                  .kind,
              platform::ValueKind::Missing)
        << "nothing of a refused Apply is saved";
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabAccount);
    EXPECT_EQ(f.Edit8->text(), QStringLiteral("shots.example.org")) << "the typed text stays";
    // Apply stays available, since the change is still pending and the user will try again.
    EXPECT_TRUE(f.Button5->isEnabled());
    // The refused text has not touched the address in use.
    EXPECT_EQ(serviceBaseUrl(), built.baseUrl());
    // OK refuses it the same way and the window stays.
    EXPECT_EQ(messageBoxDuring([&] { f.Button3->click(); }),
              malformedServiceAddressText(QStringLiteral("shots.example.org")));
    EXPECT_EQ(stored().kind, platform::ValueKind::Missing);

    // Mended: stored as used, and used at once.
    f.Edit8->setText(QStringLiteral("https://shots.example.org"));
    // No message this time: the scheme was all that was missing.
    EXPECT_EQ(messageBoxDuring([&] { f.Button5->click(); }), QString());
    EXPECT_EQ(stored().text, QStringLiteral("https://shots.example.org/"));
    // In use at once, without a restart or a reload by the test.
    EXPECT_EQ(serviceBaseUrl(), QStringLiteral("https://shots.example.org/"));
    EXPECT_EQ(f.MyPage1->text(), QStringLiteral("My page on shots.example.org"));

    // Emptied by the user: the default again.
    f.Edit8->clear();
    // Qt emits textEdited only for edits by the user, not for clear() or setText(), so the test
    // emits it by hand to make the emptying count as the user's.
    f.Edit8->textEdited(QString());
    EXPECT_EQ(messageBoxDuring([&] { f.Button5->click(); }), QString());
    // An empty field removes the stored value instead of saving an empty text, and the lookup
    // falls back to the build's address.
    EXPECT_EQ(stored().kind, platform::ValueKind::Missing);
    EXPECT_EQ(serviceBaseUrl(), built.baseUrl());
}

// The bad text is put in the store before the form starts, as a hand-edited settings file might
// have it. The program runs on the build's address meanwhile.
TEST(ServiceAddress, AStoredTextThatIsNoAddressIsKeptAndNotUsed)
{
    ImageService built;
    ASSERT_TRUE(built.isRunning());
    MainFormFixture fixture;
    testsupport::ServiceAddressForTest address(built.baseUrl(),
                                               fixture.home().path() + QStringLiteral("/probe"));
    storeAccount([](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("service"), QStringLiteral("nonsense"));
    });
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    EXPECT_EQ(serviceBaseUrl(), built.baseUrl());
    // The field still shows the stored text, so the user can see and mend it.
    EXPECT_EQ(f.Edit8->text(), QStringLiteral("nonsense"));
    // Another change applied: the stored text stays as it was.
    f.CheckBox3->click();
    // Unlike a bad address typed into the field, one that was loaded and left alone does not hold
    // up Apply: no message comes, and the other change goes through.
    EXPECT_EQ(messageBoxDuring([&] { f.Button5Click(); }), QString());
    EXPECT_EQ(platform::openSettingsKey(QStringLiteral("Vantelo"))
                  ->read(QStringLiteral("Account"), QStringLiteral("service"))
                  .text,
              QStringLiteral("nonsense"));
    // The click turned the box off, which is stored as the text "0".
    EXPECT_EQ(platform::openSettingsKey(QStringLiteral("Vantelo"))
                  ->read(QStringLiteral("Config"), QStringLiteral("clipboard"))
                  .text,
              QStringLiteral("0"))
        << "the other change was saved";
}

} // namespace service_address_test
