// The settings in the registry, checked from outside the program too: Wine's own reg.exe reads
// and writes the values the program stores (types and bytes as the registry holds them).
#include "platform/Autostart.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "shell/ErrorBox.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;

namespace registry_store_test {

// Sections are subkeys of the program's key: a value in "Config" is found by reg.exe under root +
// "\Config".
const QString account = QStringLiteral("Account");
const QString config = QStringLiteral("Config");
// Written with the short hive name that reg.exe accepts. The program's own settingsFilePath()
// spells the same hive out as HKEY_CURRENT_USER, so the two strings are not interchangeable in
// comparisons.
const QString root = QStringLiteral("HKCU\\Software\\Vantelo");
const QString runKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Opens the program's key anew on each call. The tests use a temporary store() to read back a
// write, so that the answer does not come from the object that made the change.
std::unique_ptr<platform::SettingsKey> store()
{
    return platform::openSettingsKey(QStringLiteral("Vantelo"));
}

// reg.exe's answer, with its exit code.
struct RegAnswer
{
    // Stays -1 when reg.exe did not finish, which keeps that case apart from exit code 0, the
    // success the tests compare with.
    int code = -1;
    QString output;
};

// Runs reg.exe to its end and blocks the test for at most 30 seconds. Callers that only prepare
// the registry ignore the answer; the others look at the code or go through regValueLine().
RegAnswer reg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("reg"), arguments);
    RegAnswer answer;
    // False both on a timeout and when the process could not be started. The kill is followed by a
    // second wait so that the QProcess is not destroyed while its child still runs.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return answer;
    }
    answer.code = process.exitCode();
    answer.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return answer;
}

// The line reg.exe prints for one value: "    name    REG_TYPE    data".
QString regValueLine(const QString& key, const QString& name)
{
    // The exit code is not looked at: for a missing value no output line matches, and the caller
    // gets a null QString. Tests compare with QString() to show that a value is gone.
    const RegAnswer answer = reg({QStringLiteral("query"), key, QStringLiteral("/v"), name});
    for (const QString& line : answer.output.split(QLatin1Char('\n'))) {
        // Takes off the indentation and also the carriage return that splitting at the line feed
        // leaves behind.
        const QString trimmed = line.trimmed();
        // The blank after the name is part of the match, so that asking for "proxy" does not
        // return the line of "proxy_pass". simplified() then turns each run of blanks into one
        // space: "    clipboard    REG_SZ    1" becomes "clipboard REG_SZ 1".
        if (trimmed.startsWith(name + QLatin1Char(' ')) ||
            trimmed.startsWith(name + QLatin1Char('\t')))
            return trimmed.simplified();
    }
    return {};
}

class RegistryStore : public ::testing::Test
{
protected:
    // Each case starts from a user who never ran the program.
    void SetUp() override
    {
        // The answer is ignored because the key may not exist yet. Without /f reg.exe would ask
        // for confirmation.
        reg({QStringLiteral("delete"), root, QStringLiteral("/f")});
        // Only the program's own value is deleted here, since the Run key is shared with other
        // programs.
        reg({QStringLiteral("delete"), runKey, QStringLiteral("/v"), QStringLiteral("Vantelo"),
             QStringLiteral("/f")});
        ASSERT_NE(reg({QStringLiteral("query"), root}).code, 0) << "the key is still there";
    }
};

TEST_F(RegistryStore, ValuesRoundTripAsTheRegistryTypesTheDescriptionNames)
{
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. The literal is in two pieces because "\xffb" would be read as one longer hex
    // escape. Four bytes and the six letters make 10.
    const QByteArray bytes("\x00\x01\xfe\xff"
                           "binary",
                           10);
    {
        // The block destroys the key object before reg.exe and a fresh key look at the result.
        auto key = store();
        EXPECT_TRUE(key->unreadableReason().isEmpty());
        EXPECT_TRUE(
            key->writeText(config, QStringLiteral("save_to"), QStringLiteral("C:\\Bilder\\ä")));
        EXPECT_TRUE(key->writeText(config, QStringLiteral("clipboard"), QStringLiteral("1")));
        EXPECT_TRUE(key->writeBinary(account, QStringLiteral("pass"), bytes));
        // A null string is stored as an empty text value, not left out: below, reg.exe lists it
        // without data and read() reports Text rather than Missing.
        EXPECT_TRUE(key->writeText(account, QStringLiteral("login"), QString()));
    }
    EXPECT_EQ(platform::settingsFilePath(QStringLiteral("Vantelo")),
              QStringLiteral("HKEY_CURRENT_USER\\Software\\Vantelo"));
    // What another program sees.
    EXPECT_EQ(regValueLine(root + QStringLiteral("\\Config"), QStringLiteral("clipboard")),
              QStringLiteral("clipboard REG_SZ 1"));
    // The four leading bytes, then "binary" in ASCII: 62 69 6E 61 72 79.
    EXPECT_EQ(regValueLine(root + QStringLiteral("\\Account"), QStringLiteral("pass")),
              QStringLiteral("pass REG_BINARY 0001FEFF62696E617279"));
    EXPECT_EQ(regValueLine(root + QStringLiteral("\\Account"), QStringLiteral("login")),
              QStringLiteral("login REG_SZ"));

    // A fresh key reads them back, names in any letter case.
    const auto key = store();
    EXPECT_EQ(key->read(QStringLiteral("config"), QStringLiteral("SAVE_TO")).text,
              QStringLiteral("C:\\Bilder\\ä"));
    const platform::StoredValue pass = key->read(account, QStringLiteral("pass"));
    EXPECT_EQ(pass.kind, platform::ValueKind::Binary);
    EXPECT_EQ(pass.bytes, bytes);
    EXPECT_EQ(key->read(account, QStringLiteral("login")).kind, platform::ValueKind::Text);
    EXPECT_EQ(key->read(account, QStringLiteral("missing")).kind, platform::ValueKind::Missing);
    EXPECT_EQ(key->read(QStringLiteral("NoSuchSection"), QStringLiteral("x")).kind,
              platform::ValueKind::Missing);

    // Removal, also of what is not there.
    auto writable = store();
    EXPECT_TRUE(writable->remove(config, QStringLiteral("clipboard")));
    // Removing the same value a second time still counts as success, so callers need not check
    // that it exists.
    EXPECT_TRUE(writable->remove(config, QStringLiteral("clipboard")));
    EXPECT_TRUE(writable->remove(QStringLiteral("NoSuchSection"), QStringLiteral("x")));
    EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).kind,
              platform::ValueKind::Missing);
    EXPECT_NE(reg({QStringLiteral("query"), root + QStringLiteral("\\Config"), QStringLiteral("/v"),
                   QStringLiteral("clipboard")})
                  .code,
              0);
    // A removal creates no section.
    EXPECT_NE(reg({QStringLiteral("query"), root + QStringLiteral("\\NoSuchSection")}).code, 0);
}

TEST_F(RegistryStore, AllChangesAtOnceOrNone)
{
    // A value of a type the program never writes stands in the way of one change.
    ASSERT_EQ(reg({QStringLiteral("add"), root + QStringLiteral("\\Config"), QStringLiteral("/v"),
                   QStringLiteral("proxy"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                   QStringLiteral("/d"), QStringLiteral("7"), QStringLiteral("/f")})
                  .code,
              0);
    store()->writeText(config, QStringLiteral("save"), QStringLiteral("1"));
    auto key = store();
    // The change that can succeed comes first. If writeAll() stored the changes one by one and
    // stopped at the refused "proxy", "save" would already be "0"; the read below expects the
    // earlier "1".
    const std::vector<platform::ValueChange> changes = {
        {config, QStringLiteral("save"),
         platform::StoredValue{platform::ValueKind::Text, QStringLiteral("0"), {}}},
        {config, QStringLiteral("proxy"),
         platform::StoredValue{platform::ValueKind::Text, QStringLiteral("1"), {}}},
    };
    EXPECT_FALSE(key->writeAll(changes));
    EXPECT_FALSE(key->lastError().isEmpty());
    EXPECT_EQ(store()->read(config, QStringLiteral("save")).text, QStringLiteral("1"));
    EXPECT_EQ(regValueLine(root + QStringLiteral("\\Config"), QStringLiteral("proxy")),
              QStringLiteral("proxy REG_DWORD 0x7"));

    // Without it, all of them are stored.
    reg({QStringLiteral("delete"), root + QStringLiteral("\\Config"), QStringLiteral("/v"),
         QStringLiteral("proxy"), QStringLiteral("/f")});
    // The same key object and the same list are used again, so a refused writeAll() must not keep
    // the object from later writes.
    EXPECT_TRUE(key->writeAll(changes)) << key->lastError().toStdString();
    EXPECT_EQ(store()->read(config, QStringLiteral("save")).text, QStringLiteral("0"));
    EXPECT_EQ(store()->read(config, QStringLiteral("proxy")).text, QStringLiteral("1"));
}

TEST_F(RegistryStore, PasswordsAreStoredProtectedNeverInClearText)
{
    const QString password = QStringLiteral("Secret-Passw0rd");
    const QString proxyPassword = QStringLiteral("proxy-Secret");
    {
        // The form lives only in this block; the registry is examined after it is gone, and a
        // second form further down has to load the passwords from there.
        MainFormFixture fixture;
        ASSERT_TRUE(fixture.start());
        TMainForm& f = fixture.form();
        f.Edit2->setText(QStringLiteral("ann"));
        f.Edit3->setText(password);
        f.Edit7->setText(proxyPassword);
        EXPECT_EQ(messageBoxDuring([&] { runGuarded(&f, [&] { f.Button5Click(); }); }), QString());
    }
    for (const auto& [name, secret] : {std::pair{QStringLiteral("pass"), password},
                                       std::pair{QStringLiteral("proxy_pass"), proxyPassword}}) {
        SCOPED_TRACE(name.toStdString());
        // The two passwords lie in different sections: "pass" in Account, "proxy_pass" in Config.
        const QString section = name == QLatin1String("pass") ? account : config;
        const QString line = regValueLine(root + QLatin1Char('\\') + section, name);
        ASSERT_TRUE(line.startsWith(name + QStringLiteral(" REG_BINARY "))) << line.toStdString();
        // Field 2 of the space-separated line is the data, after the name (0) and the type (1).
        // reg.exe prints it as hex digits, which are turned back into the stored bytes.
        const QByteArray stored = QByteArray::fromHex(line.section(QLatin1Char(' '), 2).toLatin1());
        // Nothing of the password in any of the forms it could stand in.
        EXPECT_FALSE(stored.contains(secret.toUtf8()));
        // The UTF-16 form: size() counts 16-bit units, so the 15 characters of the first password
        // are searched for as 30 bytes.
        EXPECT_FALSE(stored.contains(
            QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)));
        // What the system's data protection opens is the password again.
        const std::optional<QByteArray> opened =
            platform::createDataProtection()->unprotect(stored);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, secret.toUtf8());
    }
    // The program reads them back.
    MainFormFixture again;
    ASSERT_TRUE(again.start());
    EXPECT_EQ(again.form().Edit3->text(), password);
    EXPECT_EQ(again.form().Edit7->text(), proxyPassword);
}

TEST_F(RegistryStore, APasswordThatCannotBeOpenedReadsEmpty)
{
    store()->writeText(account, QStringLiteral("login"), QStringLiteral("ann"));
    store()->writeBinary(account, QStringLiteral("pass"), QByteArray("not a protected blob"));
    MainFormFixture fixture;
    messageBoxDuring([&] { ASSERT_TRUE(fixture.start()); });
    EXPECT_EQ(fixture.form().Edit3->text(), QString());
    // The login itself is stored readable, yet it stays blank because its password could not be
    // opened.
    EXPECT_EQ(fixture.form().Edit2->text(), QString()) << "only a whole account is shown";
}

TEST_F(RegistryStore, AValueOfTheWrongTypeIsKeptAndNotOverwritten)
{
    const struct
    {
        const char* section;
        const char* name;
        const char* type;
        const char* data;
        // Differs from the data passed in where reg.exe formats it: a REG_DWORD given as 5 is
        // printed as 0x5.
        const char* shown; // as reg.exe prints it
    } cases[] = {
        {"Config", "hotkey", "REG_DWORD", "5", "hotkey REG_DWORD 0x5"},
        {"Account", "login", "REG_MULTI_SZ", "ann", "login REG_MULTI_SZ ann"},
        {"Config", "hotkey", "REG_BINARY", "4142", "hotkey REG_BINARY 4142"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" as ") + c.type);
        // GoogleTest calls SetUp() once per test, not per loop pass. Without this call the
        // "hotkey" of the first case would still be there in the third.
        SetUp();
        const QString key = root + QLatin1Char('\\') + QLatin1String(c.section);
        store()->writeText(config, QStringLiteral("save"), QStringLiteral("1"));
        ASSERT_EQ(reg({QStringLiteral("add"), key, QStringLiteral("/v"), QLatin1String(c.name),
                       QStringLiteral("/t"), QLatin1String(c.type), QStringLiteral("/d"),
                       QLatin1String(c.data), QStringLiteral("/f")})
                      .code,
                  0);
        MainFormFixture fixture;
        // Kept outside the lambda because a failing ASSERT inside it would leave only the lambda,
        // not the test.
        bool started = false;
        const QString message = messageBoxDuring([&] { started = fixture.start(); });
        ASSERT_TRUE(started);
        EXPECT_EQ(message,
                  QStringLiteral("Invalid data type for '%1'.").arg(QLatin1String(c.name)));
        TMainForm& f = fixture.form();
        f.show();
        // The user changes something else and applies: that is stored, the odd value stays.
        const bool ticked = f.CheckBox3->isChecked();
        // Aims at the box near the left edge, at half height. The middle of a wide check box can
        // lie beyond its text, where a click does not toggle it.
        QTest::mouseClick(f.CheckBox3, Qt::LeftButton, {}, QPoint(6, f.CheckBox3->height() / 2));
        ASSERT_NE(f.CheckBox3->isChecked(), ticked) << "the click did not arrive";
        // Applying reports the odd value again with the same message as at the start, but the
        // other settings are still stored.
        EXPECT_EQ(messageBoxDuring([&] { runGuarded(&f, [&] { f.Button5Click(); }); }), message);
        EXPECT_EQ(regValueLine(key, QLatin1String(c.name)), QLatin1String(c.shown));
        // The click inverted the state, so a box that was ticked before must now be stored as "0".
        // The starting state is read rather than assumed.
        EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text,
                  ticked ? QStringLiteral("0") : QStringLiteral("1"));
        EXPECT_EQ(store()->read(config, QStringLiteral("save")).text, QStringLiteral("1"));
    }
}

TEST_F(RegistryStore, TheRunValueStartsTheProgramHiddenAndGoesWhenTurnedOff)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    EXPECT_EQ(f.CheckBox1->text(), QStringLiteral("Start with Windows"));
    f.CheckBox1->setChecked(true);
    EXPECT_EQ(messageBoxDuring([&] { runGuarded(&f, [&] { f.Button5Click(); }); }), QString());
    const QString program = QDir::toNativeSeparators(platform::runningProgramPath());
    // The quotes keep a path with spaces together as one argument. The expected text is simplified
    // because regValueLine() does the same to what reg.exe prints.
    EXPECT_EQ(regValueLine(runKey, QStringLiteral("Vantelo")),
              QStringLiteral("Vantelo REG_SZ \"%1\" -tray").arg(program).simplified());
    EXPECT_EQ(regValueLine(root + QStringLiteral("\\Config"), QStringLiteral("autorun")),
              QStringLiteral("autorun REG_SZ 1"));

    // Turning it off removes the Run value altogether, while the program's own "autorun" setting
    // remains and changes to "0".
    f.CheckBox1->setChecked(false);
    EXPECT_EQ(messageBoxDuring([&] { runGuarded(&f, [&] { f.Button5Click(); }); }), QString());
    EXPECT_EQ(regValueLine(runKey, QStringLiteral("Vantelo")), QString());
    EXPECT_EQ(regValueLine(root + QStringLiteral("\\Config"), QStringLiteral("autorun")),
              QStringLiteral("autorun REG_SZ 0"));
}

} // namespace registry_store_test
