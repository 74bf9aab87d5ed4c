/*
 * Drives SettingsReader and SettingsWriter against a real settings file and checks how values are
 * converted, when defaults apply and which errors are thrown. Each test makes its ScratchHome
 * before it asks for a settings path or opens a store. The store is then filled either with raw
 * text through storeWith or by a writer, and read back through a reader or directly through the
 * key. Reader and writer work on the same key and data protection objects, and a refused value
 * arrives as a Failure whose message failureOf returns.
 */
#include "settings/StoredSettings.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/PasswordEncoding.h"
#include "shell/Failure.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using platform::ValueKind;

namespace stored_settings_test {

const QString app = QStringLiteral("Vantelo");
// Account and Config are section names inside the store, as in the [Account] line of the raw texts
// below.
const QString account = QStringLiteral("Account");
const QString config = QStringLiteral("Config");

// The message of the Failure that `action` throws; empty when it throws none.
QString failureOf(const std::function<void()>& action)
{
    // Only Failure is caught; an exception of another type leaves this function and fails the
    // test.
    try {
        action();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return {};
}

// A store whose file holds `text` before it is opened, so that kinds the program never
// writes can be read.
std::unique_ptr<platform::SettingsKey> storeWith(const QByteArray& text)
{
    const QString path = platform::settingsFilePath(app);
    // The folder may not exist yet in a fresh home, and QFile does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too. The null result is why the tests assert the key
    // before they use it.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return nullptr;
    // Closing flushes the text to disk, so the store opened next reads the complete file.
    file.close();
    return platform::openSettingsKey(app);
}

// Hides the session bus address from this process for as long as the object lives, and puts it
// back afterwards so that later tests find their environment unchanged.
class WithoutSessionBus
{
public:
    WithoutSessionBus() : address_(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~WithoutSessionBus()
    {
        // qgetenv gives an empty array for an unset variable, and such a variable is left unset.
        if (!address_.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    WithoutSessionBus(const WithoutSessionBus&) = delete;
    WithoutSessionBus& operator=(const WithoutSessionBus&) = delete;

private:
    QByteArray address_;
};

// One value for each situation the reader must tell apart: text with outer spaces, empty text, and
// two values of other kinds.
const QByteArray mixedStore = "[Account]\n"
                              "login=text:  alice \n"
                              "empty=text:\n"
                              "blob=binary:AQID\n"
                              "odd=dword:5\n";

TEST(StoredSettings, TextIsReadOnlyFromTextValues)
{
    testsupport::ScratchHome home;
    const auto key = storeWith(mixedStore);
    ASSERT_TRUE(key && key->setAsidePath().isEmpty());
    const auto protection = platform::createDataProtection();
    const SettingsReader read(*key, *protection);

    // The outer spaces belong to the value and must survive. The default "x" differs from each
    // stored text, so a result of "x" can only mean that the default was used.
    EXPECT_EQ(read.text(account, QStringLiteral("login"), QStringLiteral("x")),
              QStringLiteral("  alice "));
    // A stored empty text is a value and does not bring in the default.
    EXPECT_EQ(read.text(account, QStringLiteral("empty"), QStringLiteral("x")), QString());
    EXPECT_EQ(read.text(account, QStringLiteral("absent"), QStringLiteral("x")),
              QStringLiteral("x"));
    // A missing section behaves like a missing value, and without a default argument the result is
    // empty.
    EXPECT_EQ(read.text(QStringLiteral("Nowhere"), QStringLiteral("login")), QString());
    EXPECT_EQ(failureOf([&] { read.text(account, QStringLiteral("blob")); }),
              QStringLiteral("Invalid data type for 'blob'"));
    // A default does not help here: it stands in for an absent value, not for one of the wrong
    // kind.
    EXPECT_EQ(failureOf([&] { read.text(account, QStringLiteral("odd"), QStringLiteral("x")); }),
              QStringLiteral("Invalid data type for 'odd'"));
}

TEST(StoredSettings, NumbersAreSixteenBitDecimalTextsElseTheDefault)
{
    // 42 is the default passed below, so a case that reads 42 is a text the reader refused. The
    // range ends at -32768 and 32767. 70000 must not be cut to 16 bits, which would give 4464.
    // Spaces, a plus sign, other notations and a full-width digit are refused as well.
    const struct
    {
        const char* stored;
        qint16 read;
    } cases[] = {
        {"1", 1},         {"0", 0},           {"2", 2},      {"-5", -5},     {"007", 7},
        {"32767", 32767}, {"-32768", -32768}, {"32768", 42}, {"-32769", 42}, {"70000", 42},
        {"", 42},         {"-", 42},          {" 1", 42},    {"1 ", 42},     {"+1", 42},
        {"1.0", 42},      {"0x10", 42},       {"one", 42},   {"１", 42},
    };
    testsupport::ScratchHome home;
    const auto key = platform::openSettingsKey(app);
    const auto protection = platform::createDataProtection();
    const SettingsReader read(*key, *protection);
    for (const auto& c : cases) {
        // Each round overwrites the same value. The text is decoded as UTF-8 because one case is
        // not ASCII.
        ASSERT_TRUE(
            key->writeText(config, QStringLiteral("clipboard"), QString::fromUtf8(c.stored)));
        EXPECT_EQ(read.number(config, QStringLiteral("clipboard"), 42), c.read) << c.stored;
    }
    EXPECT_EQ(read.number(config, QStringLiteral("absent"), -3), -3);
}

// Text that is no number yields the default, but a value that is not text at all throws, so the
// default of 0 must not come back here.
TEST(StoredSettings, ANumberOfAnotherKindStopsTheLoad)
{
    testsupport::ScratchHome home;
    const auto key = storeWith(mixedStore);
    ASSERT_TRUE(key);
    const auto protection = platform::createDataProtection();
    const SettingsReader read(*key, *protection);
    EXPECT_EQ(failureOf([&] { read.number(account, QStringLiteral("blob"), 0); }),
              QStringLiteral("Invalid data type for 'blob'"));
    EXPECT_EQ(failureOf([&] { read.number(account, QStringLiteral("odd"), 0); }),
              QStringLiteral("Invalid data type for 'odd'"));
}

TEST(StoredSettings, PasswordsOfEveryStoredForm)
{
    testsupport::ScratchHome home;
    const QString latin1 = QStringLiteral("p\u00e4ss w\u00f6rd");
    // The older form encodes the password's Latin-1 bytes, so each accented letter counts as one
    // byte.
    const QString legacy = EncodePassword(latin1.toLatin1());
    const auto key =
        storeWith("[Account]\n"
                  "legacy=text:" +
                  legacy.toLatin1() +
                  "\n"
                  "cut=text:" +
                  legacy.left(4).toLatin1() + "*" + legacy.mid(4).toLatin1() +
                  "\n"
                  "empty=text:\n"
                  "garbage=binary:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkq\n"
                  "odd=dword:5\n");
    ASSERT_TRUE(key && key->setAsidePath().isEmpty());
    const auto protection = platform::createDataProtection();
    const SettingsReader read(*key, *protection);

    // With legacyEncoded false a stored text is returned as it stands; with true it is decoded. In
    // the `cut` value the asterisk ends the decoding, and the four characters before it give the
    // first three letters. Unlike text() and number(), password() returns an empty string for an
    // unusable or absent value and throws nothing.
    const struct
    {
        const char* name;
        bool legacyEncoded;
        QString password;
    } cases[] = {
        {"legacy", true, latin1},
        {"legacy", false, legacy},
        {"cut", true, QStringLiteral("p\u00e4s")},
        {"empty", true, QString()},
        {"empty", false, QString()},
        {"garbage", true, QString()},
        {"odd", true, QString()},
        {"absent", true, QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read.password(account, QString::fromLatin1(c.name), c.legacyEncoded), c.password)
            << c.name << (c.legacyEncoded ? " encoded" : " plain");
    }
}

TEST(StoredSettings, WrittenValuesReadBackThroughTheStore)
{
    testsupport::ScratchHome home;
    const auto protection = platform::createDataProtection();
    const QString password = QStringLiteral("s3cret wörd 🙂");
    {
        // The inner block destroys the writer and the key before the store is opened again, so the
        // checks below see what reached the file.
        const auto key = platform::openSettingsKey(app);
        SettingsWriter write(*key, *protection);
        write.text(account, QStringLiteral("login"), QStringLiteral(" bob "));
        write.number(config, QStringLiteral("clipboard"), 1);
        write.number(config, QStringLiteral("proxy"), -12);
        write.password(account, QStringLiteral("pass"), password);
        write.password(config, QStringLiteral("proxy_pass"), QString());
    }
    const auto key = platform::openSettingsKey(app);
    // Numbers are stored as decimal text, which is also the only kind that number() accepts.
    const platform::StoredValue clipboard = key->read(config, QStringLiteral("clipboard"));
    EXPECT_EQ(clipboard.kind, ValueKind::Text);
    EXPECT_EQ(clipboard.text, QStringLiteral("1"));
    EXPECT_EQ(key->read(config, QStringLiteral("proxy")).text, QStringLiteral("-12"));
    EXPECT_EQ(key->read(account, QStringLiteral("login")).text, QStringLiteral(" bob "));

    const platform::StoredValue pass = key->read(account, QStringLiteral("pass"));
    EXPECT_EQ(pass.kind, ValueKind::Binary);
    // The password's plain UTF-8 bytes must not appear anywhere in the stored value.
    EXPECT_FALSE(pass.bytes.contains(password.toUtf8()));
    const platform::StoredValue proxyPass = key->read(config, QStringLiteral("proxy_pass"));
    // An empty password is not sealed but stored as an empty text.
    EXPECT_EQ(proxyPass.kind, ValueKind::Text);
    EXPECT_EQ(proxyPass.text, QString());

    const SettingsReader read(*key, *protection);
    // The flag for the older encoding is true here and still has no effect, since the stored kind
    // is Binary. The letters outside Latin-1 come back intact as well.
    EXPECT_EQ(read.password(account, QStringLiteral("pass"), true), password);
    EXPECT_EQ(read.number(config, QStringLiteral("proxy"), 0), -12);
}

TEST(StoredSettings, AnOlderPasswordIsStoredProtectedByTheNextSave)
{
    testsupport::ScratchHome home;
    // The store starts with a password in the older text form, as an earlier save would have left
    // it.
    const auto key =
        storeWith("[Account]\npass=text:" + EncodePassword("hunter2").toLatin1() + "\n");
    ASSERT_TRUE(key);
    const auto protection = platform::createDataProtection();
    const QString plain =
        SettingsReader(*key, *protection).password(account, QStringLiteral("pass"), true);
    ASSERT_EQ(plain, QStringLiteral("hunter2"));
    // Writes under the same name, so the sealed value replaces the older text and does not stand
    // beside it.
    SettingsWriter(*key, *protection).password(account, QStringLiteral("pass"), plain);

    // `key` is still open at this point, so the new value must have reached the file with the
    // write itself and not when the key is closed.
    const auto reopened = platform::openSettingsKey(app);
    EXPECT_EQ(reopened->read(account, QStringLiteral("pass")).kind, ValueKind::Binary);
    // The caller goes on passing true for the older encoding after the conversion, and the result
    // must be the same as before.
    EXPECT_EQ(
        SettingsReader(*reopened, *protection).password(account, QStringLiteral("pass"), true),
        QStringLiteral("hunter2"));
}

TEST(StoredSettings, ARefusedWriteStopsTheSaveWithTheValueName)
{
    testsupport::ScratchHome home;
    const auto protection = platform::createDataProtection();
    const auto key = platform::openSettingsKey(app);
    SettingsWriter write(*key, *protection);
    // Written while the folder still exists; the last check of this test looks for this value.
    write.text(account, QStringLiteral("login"), QStringLiteral("kept"));

    // A regular file takes the place of the settings folder, so nothing can be created below that
    // path. Unlike removed permissions, this also stops a process that runs as root.
    const QString folder = QFileInfo(platform::settingsFilePath(app)).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_EQ(failureOf([&] { write.text(account, QStringLiteral("login"), QStringLiteral("x")); }),
              QStringLiteral("Failed to set data for 'login'"));
    EXPECT_EQ(failureOf([&] { write.number(config, QStringLiteral("autorun"), 1); }),
              QStringLiteral("Failed to set data for 'autorun'"));
    // The empty password takes the plain text path and the next one the sealed path; both have to
    // report the name of the value.
    EXPECT_EQ(failureOf([&] { write.password(account, QStringLiteral("pass"), QString()); }),
              QStringLiteral("Failed to set data for 'pass'"));
    EXPECT_EQ(failureOf([&] {
                  write.password(config, QStringLiteral("proxy_pass"), QStringLiteral("p"));
              }),
              QStringLiteral("Failed to set data for 'proxy_pass'"));
    // The refused write of "x" must leave the key's own copy alone, so the earlier text is still
    // what it returns.
    EXPECT_EQ(key->read(account, QStringLiteral("login")).text, QStringLiteral("kept"));
}

TEST(StoredSettings, APasswordThatCannotBeSealedIsNotWritten)
{
    testsupport::ScratchHome home;
    // No keyring, and the key file's folder is taken by a regular file: no key can be made.
    const WithoutSessionBus noBus;
    const auto protection = platform::createDataProtection();
    const auto key = platform::openSettingsKey(app);
    const QString folder = QFileInfo(platform::settingsFilePath(app)).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SettingsWriter write(*key, *protection);
    // The exception must carry the value's name, just as it does for a write that the store
    // refuses.
    EXPECT_EQ(
        failureOf([&] { write.password(account, QStringLiteral("pass"), QStringLiteral("p")); }),
        QStringLiteral("Failed to set data for 'pass'"));
    // The store's folder is blocked as well, so the message above could come from the write alone.
    // Asking protect directly shows that sealing fails by itself, with an empty optional and no
    // exception.
    EXPECT_EQ(protection->protect("p"), std::nullopt);
}

} // namespace stored_settings_test
