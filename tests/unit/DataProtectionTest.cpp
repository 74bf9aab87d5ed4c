/*
 * Runs the sealing of secrets against the two places a key can be kept: the user's keyring,
 * reached over the session bus, and a key file below the configuration home. A test sets up a
 * scratch home and, where the choice of store matters, overrides the bus address before it creates
 * a protection object. Sealing and opening often go through separate objects, so the key has to
 * come from the store and not from the object that made it. Cases where the bus or the keyring
 * stays silent run in a child process that reports its result as an exit code.
 */
#include "platform/DataProtection.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace data_protection_test {

// Sets (or, with a null value, removes) an environment variable for the scope.
class EnvironmentOverride
{
public:
    // The old state is read in the initializer list, before the body changes the variable; read
    // any later, the destructor would restore the override itself.
    EnvironmentOverride(const char* name, const char* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Ends the override also when an ASSERT leaves the test early, so the next test in this
    // process meets the environment it expects.
    ~EnvironmentOverride()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable at the end of its own scope, while the first object still
    // counts on the override.
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests here pass string
    // literals.
    const char* name_;
    // Needed beside old_ because qgetenv() returns an empty array both for an unset variable and
    // for one set to nothing.
    bool had_;
    QByteArray old_;
};

// Only computes the path and creates nothing, so tests can also use it to check that no key file
// is there.
QString keyFile(const testsupport::ScratchHome& home)
{
    return home.configHome() + QStringLiteral("/Vantelo/key");
}

// Keeps the permission bits and drops the file type: a regular file with st_mode 0100600 gives
// 0600. A failed stat gives 0, so a missing file also fails a comparison with 0600.
unsigned modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QByteArray allBytes()
{
    QByteArray bytes;
    // The counter is an int because an eight-bit one could never reach 256, and the loop would not
    // end.
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

// The texts cover the lengths and contents where sealing could go wrong: nothing at all, one byte,
// multi-byte UTF-8, each byte value including zero, and 10000 bytes.
const QByteArray plains[] = {
    QByteArray(),
    "x",
    "correct horse battery staple",
    QStringLiteral("pässwörd 🙂").toUtf8(),
    allBytes(),
    QByteArray(10000, 'q'),
};

// Seals with one object and opens with the other, so the second must find the key by itself. An
// ASSERT in here leaves only this helper; the calling test goes on.
void expectRoundTrips(platform::DataProtection& sealing, platform::DataProtection& opening)
{
    for (const QByteArray& plain : plains) {
        const std::optional<QByteArray> blob = sealing.protect(plain);
        ASSERT_TRUE(blob.has_value()) << plain.size() << " bytes";
        // Very short texts are left out because they can turn up by chance: 40 random bytes
        // contain a given byte about one time in seven, and an empty array is contained in any
        // blob.
        if (plain.size() >= 4) {
            EXPECT_FALSE(blob->contains(plain)) << plain.size() << " bytes";
        }
        // Equal texts must not give equal blobs, or stored secrets could be matched without
        // opening them.
        EXPECT_NE(sealing.protect(plain), blob) << "the same blob twice";
        // An empty optional equals no value, so a refusal fails this check even for the empty
        // text.
        EXPECT_EQ(opening.unprotect(*blob), plain) << plain.size() << " bytes";
    }
}

TEST(DataProtection, SealsWithAKeyKeptInTheKeyring)
{
    // Without a bus the key would go to a file and the checks below would fail for a misleading
    // reason, so the test stops here.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "needs the test desktop's session bus and keyring";
    testsupport::ScratchHome home;
    const auto sealing = platform::createDataProtection();
    const auto opening = platform::createDataProtection();
    expectRoundTrips(*sealing, *opening);

    // The round trips succeeded without a key file, which shows that the key went elsewhere.
    EXPECT_FALSE(QFileInfo::exists(keyFile(home)));
    // Looks the key up with a separate program, by its attribute, which proves that it is really
    // stored in the keyring. The entry is base64 text that decodes to 32 bytes.
    const QString stored = testsupport::run(
        QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("Vantelo")});
    // Only the size is compared: the key itself must not end up in a test log.
    EXPECT_EQ(QByteArray::fromBase64(stored.trimmed().toLatin1()).size(), 32);

    // Another home of the same user still has the same keyring.
    testsupport::ScratchHome elsewhere;
    const std::optional<QByteArray> blob = sealing->protect("shared");
    ASSERT_TRUE(blob);
    EXPECT_EQ(platform::createDataProtection()->unprotect(*blob), QByteArray("shared"));
}

TEST(DataProtection, WithoutASessionBusAKeyFileOfTheUserIsUsed)
{
    // A null entry removes the variable for its round, while the other entry is set as it stands.
    const char* const addresses[] = {nullptr, ""};
    for (const char* address : addresses) {
        testsupport::ScratchHome home;
        // Must come before both objects are created. It is destroyed at the end of each round,
        // ahead of the home declared above it.
        const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", address);
        const auto sealing = platform::createDataProtection();
        const auto opening = platform::createDataProtection();
        expectRoundTrips(*sealing, *opening);

        const QString path = keyFile(home);
        ASSERT_TRUE(QFileInfo(path).isFile()) << (address ? address : "unset");
        // Only the owner may read the key or list its folder. Both modes are compared exactly, so
        // a stricter or looser one fails too.
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file holds the key as base64 text; surrounding white space is cut off before the 32
        // bytes are counted.
        EXPECT_EQ(QByteArray::fromBase64(file.readAll().trimmed()).size(), 32);
    }
}

// Seals and opens once more in this process and ends it: 0 when a key file of the user did it,
// else a code that says what went wrong.
[[noreturn]] void sealAndExit(const testsupport::ScratchHome& home,
                              const std::function<void()>& cleanUp = {})
{
    // Code 1 means that sealing failed, 2 that the key file is absent or has the wrong mode, 3
    // that a second object could not open the blob.
    int code = 0;
    const std::optional<QByteArray> blob = platform::createDataProtection()->protect("secret");
    if (!blob)
        code = 1;
    else if (!QFileInfo(keyFile(home)).isFile() || modeOf(keyFile(home)) != 0600u)
        code = 2;
    else if (platform::createDataProtection()->unprotect(*blob) != QByteArray("secret"))
        code = 3;
    // Nothing of this process is torn down on the way out, so it is cleaned up here.
    if (cleanUp)
        cleanUp();
    // Comes after cleanUp, because a bus started by the caller keeps its files below this home.
    // std::_Exit() runs no destructors, so the home would otherwise be left behind.
    QDir(home.path()).removeRecursively();
    std::_Exit(code);
}

TEST(DataProtection, WhenTheSessionBusDoesNotAnswerAKeyFileIsUsed)
{
    // A process joins its session bus once, so the test needs a process of its own.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child starts the test program anew instead of going on from a fork, so it
    // has not joined a bus yet. The flag is global to the run and is put back at the end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::ScratchHome home;
    // A well-formed address with no socket behind it: unlike an unset variable, it leads to a
    // connection attempt that fails.
    const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantelo-bus");
    EXPECT_EXIT(sealAndExit(home), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// Opening with WriteOnly alone empties an existing file, and the destructor writes out and closes
// it before the caller goes on.
bool putFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Joins a session bus of its own on which the keyring's name belongs to a program that is
// started on demand and never takes it, so every keyring call waits; then seals as above.
[[noreturn]] void sealWhileTheKeyringNeverAnswers(const testsupport::ScratchHome& home)
{
    const QString dir = home.path() + QStringLiteral("/bus");
    QDir().mkpath(dir + QStringLiteral("/services"));
    // The bus knows just the one service folder written here, so it cannot start the desktop's
    // real keyring. The policy lets any client own names and send messages.
    const QByteArray config = "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=" +
                              QFile::encodeName(dir) +
                              "/socket</listen>\n"
                              "  <servicedir>" +
                              QFile::encodeName(dir) +
                              "/services</servicedir>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n";
    // The program stays alive without claiming the name, which keeps the bus waiting. It must run
    // longer than sealing is willing to wait; once it ended, the bus would report an error instead
    // of staying silent.
    const QByteArray service = "[D-BUS Service]\n"
                               "Name=org.freedesktop.secrets\n"
                               "Exec=/bin/sleep 20\n";
    // Exit codes 10 and 11 stand for a failed setup, apart from the codes 1 to 3 of sealAndExit().
    if (!putFile(dir + QStringLiteral("/bus.conf"), config) ||
        !putFile(dir + QStringLiteral("/services/org.freedesktop.secrets.service"), service))
        std::_Exit(10);

    QProcess bus;
    // With --nofork the daemon stays the direct child of this object, so kill() reaches it. The
    // printed address also serves as the sign that the bus is up.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + dir + QStringLiteral("/bus.conf"),
               QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!bus.waitForReadyRead(10000))
        std::_Exit(11);
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    // Capturing by reference holds because sealAndExit() never returns. The daemon is ended by
    // hand, since no destructor will run to do it.
    sealAndExit(home, [&] {
        bus.kill();
        bus.waitForFinished();
    });
}

// Here the bus can be joined and only the keyring stays silent, so it is the waiting for an answer
// that has to end, not a failed connection.
TEST(DataProtection, WhenTheKeyringDoesNotAnswerInTimeAKeyFileIsUsed)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::ScratchHome home;
    EXPECT_EXIT(sealWhileTheKeyringNeverAnswers(home), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(DataProtection, AKeyIsMadeOnlyWhenSomethingIsSealed)
{
    testsupport::ScratchHome home;
    const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const auto protection = platform::createDataProtection();
    // Has the length of a sealed three-byte text: 1 format byte, 24 of nonce, 16 of seal and 3 of
    // text, 44 in all. It is therefore not refused merely for being short.
    QByteArray blob(1 + 24 + 16 + 3, 'x');
    // Tries the format byte of each key store, since neither may create a key just to open
    // something.
    for (const char format : {'\x01', '\x02'}) {
        blob[0] = format;
        EXPECT_EQ(protection->unprotect(blob), std::nullopt) << int(format);
    }
    EXPECT_FALSE(QFileInfo::exists(keyFile(home)));
    EXPECT_FALSE(QFileInfo::exists(home.configHome() + QStringLiteral("/Vantelo")));
}

TEST(DataProtection, ADamagedBlobDoesNotOpen)
{
    testsupport::ScratchHome home;
    const auto protection = platform::createDataProtection();
    const std::optional<QByteArray> sealed = protection->protect("hunter2");
    ASSERT_TRUE(sealed);
    // The intact blob must open first, otherwise the refusals below would prove nothing.
    ASSERT_EQ(protection->unprotect(*sealed), QByteArray("hunter2"));
    const QByteArray blob = *sealed;
    // Changes the lowest bit of one byte in a copy, so each case starts from the intact blob.
    const auto flipped = [&](qsizetype at) {
        QByteArray damaged = blob;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        return damaged;
    };
    // The seven-byte text gives 1 + 24 + 16 + 7 = 48 bytes. Byte 5 thus lies in the nonce, byte 30
    // in the seal and byte 47 in the text, while the first 40 bytes fall one short of a complete
    // seal.
    const struct
    {
        const char* what;
        QByteArray blob;
    } cases[] = {
        {"empty", QByteArray()},
        {"one byte", blob.left(1)},
        {"shorter than its seal", blob.left(40)},
        {"last byte missing", blob.chopped(1)},
        {"a byte added", blob + 'x'},
        {"format byte", flipped(0)},
        {"format byte zero", QByteArray(1, '\0') + blob.mid(1)},
        {"format byte unknown", QByteArray(1, '\x7f') + blob.mid(1)},
        {"format byte of the other key store", QByteArray(1, blob[0] == 1 ? 2 : 1) + blob.mid(1)},
        {"nonce", flipped(5)},
        {"seal", flipped(30)},
        {"text", flipped(blob.size() - 1)},
        {"plain text", QByteArray("hunter2")},
    };
    // Only nullopt passes. An empty result would be wrong too, as it would look like a sealed
    // empty text.
    for (const auto& c : cases)
        EXPECT_EQ(protection->unprotect(c.blob), std::nullopt) << c.what;
}

TEST(DataProtection, ABlobOpensOnlyWithItsOwnKey)
{
    // The keyring is shared between homes, so its key would open the blob in the second one as
    // well; the test therefore needs key files.
    const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    std::optional<QByteArray> blob;
    {
        testsupport::ScratchHome first;
        blob = platform::createDataProtection()->protect("only mine");
        ASSERT_TRUE(blob);
    }
    testsupport::ScratchHome second;
    const auto protection = platform::createDataProtection();
    EXPECT_EQ(protection->unprotect(*blob), std::nullopt) << "no key yet";
    // Sealing creates a key in the second home, so the last check meets a valid key that is simply
    // not the right one.
    ASSERT_TRUE(protection->protect("something"));
    EXPECT_EQ(protection->unprotect(*blob), std::nullopt) << "another key";
}

TEST(DataProtection, BlobsOfTheKeyFileStillOpenOnceTheKeyringAnswers)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "needs the test desktop's session bus and keyring";
    testsupport::ScratchHome home;
    std::optional<QByteArray> fromFile;
    {
        // The override ends with this block, so the next object can reach the keyring again.
        const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        fromFile = platform::createDataProtection()->protect("from the file");
        ASSERT_TRUE(fromFile);
    }
    const std::optional<QByteArray> fromKeyring =
        platform::createDataProtection()->protect("from the keyring");
    ASSERT_TRUE(fromKeyring);

    // One object must open both blobs, whichever store would take its own next key.
    const auto protection = platform::createDataProtection();
    EXPECT_EQ(protection->unprotect(*fromFile), QByteArray("from the file"));
    EXPECT_EQ(protection->unprotect(*fromKeyring), QByteArray("from the keyring"));

    const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const auto withoutBus = platform::createDataProtection();
    EXPECT_EQ(withoutBus->unprotect(*fromFile), QByteArray("from the file"));
    EXPECT_EQ(withoutBus->unprotect(*fromKeyring), std::nullopt);
}

TEST(DataProtection, ADamagedKeyFileOpensNothingAndIsReplacedOnTheNextSeal)
{
    testsupport::ScratchHome home;
    const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const std::optional<QByteArray> old = platform::createDataProtection()->protect("old");
    ASSERT_TRUE(old);
    {
        // The block closes the file, so the damaged content is on disk before the next object
        // reads it.
        QFile file(keyFile(home));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a key\n");
    }
    // A new object has to read the file, whereas the one that sealed could still hold the good
    // key. Opening is tried before sealing, because sealing replaces the file.
    const auto protection = platform::createDataProtection();
    EXPECT_EQ(protection->unprotect(*old), std::nullopt);
    const std::optional<QByteArray> fresh = protection->protect("new");
    ASSERT_TRUE(fresh);
    // Opened by yet another object, which shows that the new key was written to the file and not
    // just kept in memory.
    EXPECT_EQ(platform::createDataProtection()->unprotect(*fresh), QByteArray("new"));
    EXPECT_EQ(modeOf(keyFile(home)), 0600u);
}

// A key file that cannot be read is never replaced (it may hold the key of stored passwords):
// sealing fails with the system's reason, and the file stays as it is.
TEST(DataProtection, AKeyFileThatCannotBeReadIsToldWithItsReason)
{
    enum class Kind { Folder, OtherUsers, DanglingLink };
    const struct
    {
        Kind kind;
        const char* reason;
    } cases[] = {
        {Kind::Folder, "Is a directory"},
        {Kind::OtherUsers, "Permission denied"},
        {Kind::DanglingLink, "it is a symbolic link, and a key is never read through one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        testsupport::ScratchHome home;
        const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        const QString path = keyFile(home);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Declared outside the switch so that the file stays out of reach until sealing has been
        // tried.
        std::optional<testsupport::OutOfReach> reach;
        switch (c.kind) {
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Kind::OtherUsers: {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("a key of another user\n");
            file.close();
            ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
            // Comes after the file is written and its mode set, since neither would work once it
            // is out of reach.
            reach.emplace(QStringList{path});
            ASSERT_TRUE(reach->done());
            break;
        }
        case Kind::DanglingLink:
            // The target is never created, so following the link would find nothing; the link
            // itself has to be noticed.
            ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/nowhere"), path));
            break;
        }
        const platform::SealResult sealed = platform::createDataProtection()->seal("secret");
        // Lets go of the file before the checks, and before the home around it is removed.
        reach.reset();
        EXPECT_FALSE(sealed.blob);
        // Both values go into one arg() call, which fills the places in a single pass; a "%2"
        // inside the path would not be replaced.
        EXPECT_EQ(sealed.failure,
                  QStringLiteral("no keyring took its key, and the key file \"%1\" could not be "
                                 "read: %2")
                      .arg(QDir::toNativeSeparators(path), QLatin1String(c.reason)));
        // isDir() is false for a dangling link and isSymLink() looks at the link itself, so the
        // two checks together show that neither was replaced by a new key file.
        EXPECT_EQ(QFileInfo(path).isDir(), c.kind == Kind::Folder);
        EXPECT_EQ(QFileInfo(path).isSymLink(), c.kind == Kind::DanglingLink);
    }
}

} // namespace data_protection_test
