// What the user stored is never lost: passwords that cannot be opened, values a stopped load
// never reached, a save that cannot be finished, values too large for their fields.
#include "platform/Autostart.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "shell/ErrorBox.h"
#include "support/MainFormFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using testsupport::MainFormFixture;
using testsupport::messageBoxAfter;
using testsupport::messageBoxDuring;

namespace settings_keep_test {

const QString account = QStringLiteral("Account");
const QString config = QStringLiteral("Config");

// Opened anew on each call, so the tests look at the store without going through the form's own
// settings object.
std::unique_ptr<platform::SettingsKey> store()
{
    return platform::openSettingsKey(QStringLiteral("Vantelo"));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString run(const QString& program, const QStringList& arguments)
{
    return testsupport::run(program, arguments);
}

// Looks the key up by its attribute, as another program on the desktop would. No key shows as an
// empty string, which the tests rely on.
QString keyringKey()
{
    return run(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("Vantelo")})
        .trimmed();
}

void clearKeyringKey()
{
    run(QStringLiteral("secret-tool"),
        {QStringLiteral("clear"), QStringLiteral("application"), QStringLiteral("Vantelo")});
}

// Locks the login collection through the Secret Service's own call.
bool lockKeyring()
{
    // Lock answers with the objects it has locked, so finding the collection's path in the reply
    // is the sign that it worked.
    const QString reply =
        run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"),
             QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service.Lock"),
             QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    return reply.contains(QStringLiteral("collection/login"));
}

// The keyring service still has its owner on the bus (the daemon did not go down).
bool keyringAlive()
{
    // The bus answers with the owner's unique name, which begins with a colon, as in string
    // ":1.23". That is why the text looked for ends in a colon.
    return run(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                QStringLiteral("org.freedesktop.DBus.GetNameOwner"),
                QStringLiteral("string:org.freedesktop.secrets")})
        .contains(QStringLiteral("string \":"));
}

QStringList promptWindows()
{
    // xdotool prints one window id per line. Skipping empty parts turns no output into an empty
    // list, so the size of the list is the number of prompts.
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                           QStringLiteral("Unlock Login Keyring")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Answers the keyring's unlock prompt with the test desktop's keyring password, or dismisses it.
void answerPrompt(bool unlock)
{
    // The prompt must already be up, so callers wait for it first. Activating it with --sync holds
    // the typing back until the prompt is the active window, or the keys could land elsewhere.
    const QStringList windows = promptWindows();
    ASSERT_FALSE(windows.isEmpty());
    const QString window = windows.constFirst();
    // Typed through the X server's test extension into the focused prompt, as a user would.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    if (unlock) {
        run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                        QStringLiteral("30"), QStringLiteral("test")});
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    } else {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    }
}

// Leaves the keyring unlocked for the tests that follow.
void unlockKeyringAgain()
{
    // A prompt still open is simply answered. Otherwise the keyring is locked, which gives a known
    // state, and a lookup is made so that a new prompt comes up to be answered.
    if (testsupport::waitFor([] { return !promptWindows().isEmpty(); }, 200))
        answerPrompt(true);
    else if (lockKeyring()) {
        // Started without waiting, because the lookup does not finish until the prompt it raises
        // has been answered. The wait at the end keeps the process object from being destroyed
        // while the program still runs.
        QProcess lookup;
        lookup.start(
            QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("Vantelo")});
        if (testsupport::waitFor([] { return !promptWindows().isEmpty(); }, 10000))
            answerPrompt(true);
        lookup.waitForFinished(10000);
    }
}

// Saves the account the way a user would, through the form, and leaves the fixture started. A test
// that calls fixture.start() again afterwards plays the next run on the same store.
void storeAccount(MainFormFixture& fixture, const QString& login, const QString& password)
{
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    f.Edit2->setText(login);
    f.Edit3->setText(password);
    f.Button5Click();
    // Binary is the kind a sealed password has, so this makes sure there is a sealed value to keep
    // before a test takes its bytes.
    ASSERT_EQ(store()->read(account, QStringLiteral("pass")).kind, platform::ValueKind::Binary);
}

void userClick(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// An unrelated Apply must leave the stored account exactly as it is; the clipboard tick shows
// that the Apply itself went through.
void expectAccountKeptByAnUnrelatedApply(TMainForm& f, const QByteArray& before)
{
    f.show();
    // The box may start in either state, so the expected value is worked out from it: ticked
    // before the click means "0" afterwards, unticked means "1". The account must have been stored
    // with the login "ann".
    const bool ticked = f.CheckBox3->isChecked();
    userClick(f.CheckBox3);
    ASSERT_NE(f.CheckBox3->isChecked(), ticked) << "the click did not arrive";
    f.Button5Click();
    EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text,
              ticked ? QStringLiteral("0") : QStringLiteral("1"));
    const auto key = store();
    EXPECT_EQ(key->read(account, QStringLiteral("pass")).bytes, before);
    EXPECT_EQ(key->read(account, QStringLiteral("login")).text, QStringLiteral("ann"));
}

TEST(SettingsKeep, APasswordWhoseKeyIsGoneIsKeptAndTheUserIsTold)
{
    MainFormFixture fixture;
    storeAccount(fixture, QStringLiteral("ann"), QStringLiteral("secret-1"));
    // Taken while the key still exists. Later comparisons are byte for byte, so even sealing the
    // same password again would show as a change.
    const QByteArray sealed = store()->read(account, QStringLiteral("pass")).bytes;
    clearKeyringKey();
    ASSERT_TRUE(keyringKey().isEmpty());

    bool started = false;
    const QString message = messageBoxDuring([&] { started = fixture.start(); });
    ASSERT_TRUE(started);
    EXPECT_TRUE(message.contains(QStringLiteral("no longer in the keyring")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Type the password again")))
        << message.toStdString();
    TMainForm& f = fixture.form();
    EXPECT_TRUE(f.Edit3->text().isEmpty());
    expectAccountKeptByAnUnrelatedApply(f, sealed);
    EXPECT_TRUE(keyringKey().isEmpty()) << "no key is made while nothing is sealed";

    // Said once per run: the reload after Apply shows nothing more.
    EXPECT_EQ(messageBoxDuring([&] { f.Button5Click(); }), QString());

    // Typing the password again stores it with a new key that really is in the keyring.
    f.Edit3->setFocus();
    QTest::keyClicks(f.Edit3, QStringLiteral("secret-2"));
    f.Button5Click();
    EXPECT_FALSE(keyringKey().isEmpty());
    const QByteArray resealed = store()->read(account, QStringLiteral("pass")).bytes;
    // A new protection object has nothing remembered from the form, so opening the value proves
    // that the key can be found outside the running window.
    EXPECT_EQ(platform::createDataProtection()->unprotect(resealed), QByteArray("secret-2"));
    EXPECT_EQ(store()->read(account, QStringLiteral("login")).text, QStringLiteral("ann"));
}

TEST(SettingsKeep, AKeyDeletedWhileRunningIsReplacedBeforeTheNextSeal)
{
    MainFormFixture fixture;
    storeAccount(fixture, QStringLiteral("ann"), QStringLiteral("first"));
    TMainForm& f = fixture.form();
    // The form has already sealed with this key in the same run. If it went on using a remembered
    // copy after the key was cleared, the password could not be opened in the next run.
    const QString oldKey = keyringKey();
    clearKeyringKey();

    f.Edit3->setText(QStringLiteral("second"));
    f.Button5Click();
    const QString newKey = keyringKey();
    EXPECT_FALSE(newKey.isEmpty()) << "sealed with a key that exists nowhere";
    EXPECT_NE(newKey, oldKey);
    // A new run, which knows only the keyring, opens it.
    const QByteArray blob = store()->read(account, QStringLiteral("pass")).bytes;
    EXPECT_EQ(platform::createDataProtection()->unprotect(blob), QByteArray("second"));
}

TEST(SettingsKeep, WithoutASessionBusTheStoredPasswordIsKept)
{
    MainFormFixture fixture;
    storeAccount(fixture, QStringLiteral("ann"), QStringLiteral("secret-3"));
    const QByteArray sealed = store()->read(account, QStringLiteral("pass")).bytes;
    // The variable is gone only while the form starts. It is put back before the assertion that
    // follows, because a failed assertion leaves the test and would take the session bus away from
    // the tests after it.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    bool started = false;
    const QString message = messageBoxDuring([&] { started = fixture.start(); });
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    ASSERT_TRUE(started);
    EXPECT_TRUE(message.contains(QStringLiteral("no keyring is running"))) << message.toStdString();
    // The bus can be reached again at this point, and the Apply must still leave the password
    // alone, since the form never read it and its field is empty.
    expectAccountKeptByAnUnrelatedApply(fixture.form(), sealed);
}

TEST(SettingsKeep, ALockedKeyringIsAskedOnceAndTheDaemonStaysUp)
{
    MainFormFixture fixture;
    storeAccount(fixture, QStringLiteral("ann"), QStringLiteral("secret-4"));
    const QByteArray sealed = store()->read(account, QStringLiteral("pass")).bytes;
    ASSERT_TRUE(lockKeyring());

    bool started = false;
    QElapsedTimer clock;
    clock.start();
    // start() has to come back with its message while the keyring's prompt is still unanswered;
    // the prompt is a window of another process.
    const QString message = messageBoxDuring([&] { started = fixture.start(); });
    ASSERT_TRUE(started);
    EXPECT_TRUE(message.contains(QStringLiteral("keyring is locked"))) << message.toStdString();
    ASSERT_TRUE(testsupport::waitFor([] { return promptWindows().size() == 1; }))
        << "the keyring was asked to unlock";
    TMainForm& f = fixture.form();
    EXPECT_TRUE(f.Edit3->text().isEmpty());
    // The open prompt is left alone; the window saves meanwhile without touching the account.
    expectAccountKeptByAnUnrelatedApply(f, sealed);
    EXPECT_EQ(promptWindows().size(), 1) << "asked at most once per run";
    EXPECT_TRUE(keyringAlive());

    // The user answers the prompt: the password is read and shown without a restart.
    answerPrompt(true);
    // Waited for, because the unlocking happens in another process some time after the keys were
    // typed.
    EXPECT_TRUE(
        testsupport::waitFor([&] { return f.Edit3->text() == QStringLiteral("secret-4"); }));
    // The field and the settings object must agree, or a later comparison between them would see a
    // change the user did not make.
    EXPECT_EQ(f.settings().get(QStringLiteral("pass")).text(), QStringLiteral("secret-4"));
    EXPECT_TRUE(keyringAlive());
}

TEST(SettingsKeep, ALockedKeyringWhosePromptIsDismissedKeepsThePasswordAndTheDaemon)
{
    MainFormFixture fixture;
    storeAccount(fixture, QStringLiteral("ann"), QStringLiteral("secret-5"));
    const QByteArray sealed = store()->read(account, QStringLiteral("pass")).bytes;
    ASSERT_TRUE(lockKeyring());
    bool started = false;
    messageBoxDuring([&] { started = fixture.start(); });
    ASSERT_TRUE(started);
    ASSERT_TRUE(testsupport::waitFor([] { return promptWindows().size() == 1; }));
    answerPrompt(false);
    EXPECT_TRUE(testsupport::waitFor([] { return promptWindows().isEmpty(); }));
    TMainForm& f = fixture.form();
    // The password was never read in this run, so its empty field must not be taken for a wish to
    // clear it.
    expectAccountKeptByAnUnrelatedApply(f, sealed);

    // A new password while the keyring stays locked goes to the key file, and the user hears it.
    f.Edit3->setFocus();
    QTest::keyClicks(f.Edit3, QStringLiteral("secret-6"));
    const QString notice = messageBoxDuring([&] { f.Button5Click(); });
    EXPECT_TRUE(notice.contains(QStringLiteral("key file"))) << notice.toStdString();
    EXPECT_TRUE(promptWindows().isEmpty()) << "no second prompt in this run";
    EXPECT_TRUE(keyringAlive());
    // The keyring is still locked here, so opening the value shows that the key file alone is
    // enough.
    EXPECT_EQ(platform::createDataProtection()->unprotect(
                  store()->read(account, QStringLiteral("pass")).bytes),
              QByteArray("secret-6"));
    // The keyring is shared by the tests in this session, and one that stays locked would change
    // what the next ones see.
    unlockKeyringAgain();
}

TEST(SettingsKeep, ValuesAStoppedLoadNeverReachedAreNotOverwritten)
{
    const struct
    {
        const char* what;
        const char* section;
        const char* name;
    } cases[] = {
        {"hotkey of the wrong kind", "Config", "hotkey"},
        {"login of the wrong kind", "Account", "login"},
    };
    // Each case gets a fixture of its own and puts a binary value where the load expects text,
    // which stops the load at that name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainFormFixture fixture;
        {
            auto key = store();
            key->writeText(account, QStringLiteral("login"), QStringLiteral("ann"));
            key->writeText(account, QStringLiteral("pass"), QStringLiteral("0123"));
            key->writeText(config, QStringLiteral("save"), QStringLiteral("1"));
            key->writeText(config, QStringLiteral("proxy"), QStringLiteral("1"));
            key->writeText(config, QStringLiteral("proxy_serv"), QStringLiteral("proxy.lan"));
            // Written last, so in the login case it replaces the text "ann" stored a few lines
            // above. The block then closes the key before the form starts.
            key->writeBinary(QLatin1String(c.section), QLatin1String(c.name), "AAAA");
        }
        bool started = false;
        const QString message = messageBoxDuring([&] { started = fixture.start(); });
        ASSERT_TRUE(started);
        EXPECT_EQ(message,
                  QStringLiteral("Invalid data type for '%1'.").arg(QLatin1String(c.name)));
        TMainForm& f = fixture.form();
        f.show();
        // The reload after the save stops at the same value again and says so.
        const auto apply = [&] {
            return messageBoxDuring([&] { runGuarded(&f, [&] { f.Button5Click(); }); });
        };
        // Nothing has been changed yet. The controls the load did not reach show their defaults,
        // so a save that wrote every control would replace the stored "1" of save and proxy.
        EXPECT_EQ(apply(), message);
        {
            const auto key = store();
            EXPECT_EQ(key->read(config, QStringLiteral("save")).text, QStringLiteral("1"));
            EXPECT_EQ(key->read(config, QStringLiteral("proxy")).text, QStringLiteral("1"));
            EXPECT_EQ(key->read(account, QStringLiteral("login")).kind,
                      store()->read(account, QStringLiteral("login")).kind);
            EXPECT_EQ(key->read(QLatin1String(c.section), QLatin1String(c.name)).bytes,
                      QByteArray("AAAA"));
        }

        // What the user changes is saved, the rest stays.
        userClick(f.CheckBox3);
        // Read after the click, because the box's starting state depends on how far the load got.
        const QString clipboard =
            f.CheckBox3->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        apply();
        const auto key = store();
        EXPECT_EQ(key->read(config, QStringLiteral("clipboard")).text, clipboard);
        EXPECT_EQ(key->read(config, QStringLiteral("proxy")).text, QStringLiteral("1"));
        EXPECT_EQ(key->read(config, QStringLiteral("save")).text, QStringLiteral("1"));
        EXPECT_EQ(key->read(config, QStringLiteral("proxy_serv")).text,
                  QStringLiteral("proxy.lan"));
        EXPECT_EQ(key->read(QLatin1String(c.section), QLatin1String(c.name)).kind,
                  platform::ValueKind::Binary);
    }
}

TEST(SettingsKeep, FieldsTheUserEmptiesAreCleared)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    f.show();
    // Turned on first, since the proxy fields take input only then, and the keys sent further down
    // would otherwise go nowhere.
    f.CheckBox4->setChecked(true);
    f.Edit5->setText(QStringLiteral("proxy.lan"));
    f.Edit4->setText(QStringLiteral("3128"));
    f.Edit6->setText(QStringLiteral("pu"));
    f.Edit7->setText(QStringLiteral("pp"));
    f.Button5Click();
    ASSERT_EQ(store()->read(config, QStringLiteral("proxy_login")).text, QStringLiteral("pu"));

    for (QLineEdit* field : {f.Edit6, f.Edit7}) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        ASSERT_TRUE(field->text().isEmpty());
    }
    f.Button5Click();
    const auto key = store();
    // An emptied field removes its entry rather than storing an empty text, hence Missing. The
    // untouched proxy_serv shows that the removal stays with the fields that were emptied.
    EXPECT_EQ(key->read(config, QStringLiteral("proxy_login")).kind, platform::ValueKind::Missing);
    EXPECT_EQ(key->read(config, QStringLiteral("proxy_pass")).kind, platform::ValueKind::Missing);
    EXPECT_TRUE(f.Edit6->text().isEmpty());
    EXPECT_TRUE(f.Edit7->text().isEmpty());
    EXPECT_TRUE(f.settings().get(QStringLiteral("proxy_pass")).text().isEmpty());
    EXPECT_EQ(key->read(config, QStringLiteral("proxy_serv")).text, QStringLiteral("proxy.lan"));
}

// The store's folder on a small file system of its own, filled up to the last few bytes.
class SmallDisk
{
public:
    explicit SmallDisk(const QString& folder) : folder_(folder)
    {
        QDir().mkpath(folder);
        // Mounting needs privileges the test run may lack. A failure is kept in mounted_ so that
        // the test is skipped and the destructor unmounts nothing.
        mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                           "size=64k,mode=700") == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the file system out of the tree even if something on it is still open.
        // The tests declare the disk after the fixture, so it is gone before the fixture is
        // destroyed.
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills all but `room` bytes.
    void fill(qint64 room)
    {
        QFile filler(folder_ + QStringLiteral("/filler"));
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(1024, 'x');
        // The flush is what finds the disk full: QFile buffers its writes, and without it a block
        // could count as written while still in memory.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // Cutting the filler back makes the room, and the max keeps the size from going below zero
        // when more is asked for than the filler holds. tmpfs frees whole pages, so a cut of a few
        // bytes can free nothing.
        filler.resize(std::max<qint64>(0, filler.size() - room));
    }
    void empty() { QFile::remove(folder_ + QStringLiteral("/filler")); }

private:
    QString folder_;
    bool mounted_ = false;
};

TEST(SettingsKeep, ASaveOnAFullDiskChangesNothingAndSaysWhy)
{
    // From no room at all to room for a part of the new file: the disk fills during the write.
    for (const qint64 extra :
         {qint64(-100000), qint64(0), qint64(64), qint64(3000), qint64(8192), qint64(16384)}) {
        SCOPED_TRACE(extra);
        MainFormFixture fixture;
        const QString folder = QFileInfo(fixture.settingsFile()).path();
        SmallDisk disk(folder);
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        // Started after the mount, so that the settings file is created on the small disk.
        ASSERT_TRUE(fixture.start());
        TMainForm& f = fixture.form();
        f.show();
        f.Edit2->setText(QStringLiteral("ann"));
        f.Edit5->setText(QStringLiteral("proxy.lan"));
        f.Button5Click();
        const QByteArray before = fileBytes(fixture.settingsFile());
        ASSERT_FALSE(before.isEmpty());

        // For a file of 200 bytes the steps leave 0, 200, 264, 3200, 8392 and 16584 bytes. Even
        // the last is less than the 30000 characters of the new value.
        disk.fill(std::max<qint64>(0, before.size() + extra));
        userClick(f.CheckBox3);
        f.Edit5->setText(QString(30000, QLatin1Char('p'))); // too large for the space left
        // Clicks the button instead of calling its handler, so the error takes the way it takes
        // for a user and ends in a message box.
        const QString message = messageBoxDuring([&] { f.Button5->click(); });
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(fixture.settingsFile())))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("No space left on device")))
            << message.toStdString();
        EXPECT_EQ(fileBytes(fixture.settingsFile()), before) << "all or nothing";
        // The two are the settings file and the filler. A third would be a half-written new file
        // left behind by the failed save.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2)
            << QDir(folder)
                   .entryList(QDir::Files | QDir::Hidden)
                   .join(QLatin1Char(' '))
                   .toStdString();
        EXPECT_TRUE(f.ApplyPending());

        // With room again the same Apply goes through.
        disk.empty();
        f.Button5Click();
        EXPECT_EQ(store()->read(config, QStringLiteral("proxy_serv")).text.size(), 30000);
        EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text, QStringLiteral("0"));
    }
}

// A session without a keyring, so that passwords are sealed with the key file.
class WithoutKeyring
{
public:
    // The old address is kept for the destructor. Declared after the fixture and before start(),
    // the object hides the bus for the whole test and restores it however the test ends.
    WithoutKeyring() : bus_(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~WithoutKeyring() { qputenv("DBUS_SESSION_BUS_ADDRESS", bus_); }
    WithoutKeyring(const WithoutKeyring&) = delete;
    WithoutKeyring& operator=(const WithoutKeyring&) = delete;

private:
    QByteArray bus_;
};

TEST(SettingsKeep, AKeyFileThatCannotBeMadeIsToldAndTheRestOfTheApplyIsSaved)
{
    MainFormFixture fixture;
    const WithoutKeyring noKeyring;
    // The settings file is a link into the user's own files; the key file must be made in the
    // settings folder, whose disk is full.
    const QString folder = QFileInfo(fixture.settingsFile()).path();
    const QString dotfiles = fixture.home().path() + QStringLiteral("/dotfiles");
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    {
        QFile file(dotfiles + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SmallDisk disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Made after the mount, which hides whatever the folder held before. Through the link the
    // settings are written to a disk with room, while the key file beside the link has none.
    ASSERT_TRUE(QFile::link(dotfiles + QStringLiteral("/settings.ini"), fixture.settingsFile()));
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    f.show();
    disk.fill(0);

    userClick(f.CheckBox3);
    f.Edit2->setText(QStringLiteral("ann"));
    f.Edit3->setFocus();
    QTest::keyClicks(f.Edit3, QStringLiteral("secret"));
    const QString message = messageBoxDuring([&] { f.Button5->click(); });
    const QString keyFile = QDir::toNativeSeparators(folder + QStringLiteral("/key"));
    EXPECT_TRUE(message.contains(QStringLiteral("\"%1\"").arg(keyFile))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("No space left on device")))
        << message.toStdString();
    // The message has to say which value was left out, since the rest of the Apply goes through.
    EXPECT_TRUE(message.contains(QStringLiteral("account password"))) << message.toStdString();
    // The rest of the Apply is in the file.
    EXPECT_FALSE(f.ApplyPending());
    EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text, QStringLiteral("0"));
    EXPECT_EQ(store()->read(account, QStringLiteral("login")).text, QStringLiteral("ann"));
    // Without a key the password is not stored at all, not even as plain text.
    EXPECT_EQ(store()->read(account, QStringLiteral("pass")).kind, platform::ValueKind::Missing);
    // The typed password stays in the field, so the next Apply can save it without the user typing
    // it again.
    EXPECT_EQ(f.Edit3->text(), QStringLiteral("secret"));

    // With room again the next Apply saves the password too.
    disk.empty();
    // The message is not compared here. What counts is the stored value, which is opened below
    // while the keyring is still out of reach, so with the key file.
    messageBoxDuring([&] { f.Button5Click(); });
    EXPECT_EQ(store()->read(account, QStringLiteral("pass")).kind, platform::ValueKind::Binary);
    EXPECT_EQ(platform::createDataProtection()->unprotect(
                  store()->read(account, QStringLiteral("pass")).bytes),
              QByteArray("secret"));
}

// A small file system of its own in the autostart folder, read-only when asked.
class AutostartDisk
{
public:
    explicit AutostartDisk(const QString& folder) : folder_(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~AutostartDisk()
    {
        if (mounted_)
            ::umount2(folder_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Remounting keeps the files that are there, so a login entry written earlier survives the
    // change. A read-only mount stops root as well, which plain permission bits would not, and the
    // tests need root's rights to mount at all.
    bool setReadOnly(bool readOnly)
    {
        return ::mount("tmpfs", folder_.constData(), "tmpfs",
                       MS_REMOUNT | (readOnly ? MS_RDONLY : 0), "size=64k") == 0;
    }

private:
    QByteArray folder_;
    bool mounted_ = false;
};

TEST(SettingsKeep, AReadOnlyAutostartFolderIsToldAndTheRestOfTheApplyIsSaved)
{
    MainFormFixture fixture;
    const QString entry = platform::autostartEntryPath(QStringLiteral("Vantelo"));
    AutostartDisk disk(QFileInfo(entry).path());
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_TRUE(disk.setReadOnly(true));
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    f.show();

    // Turning it on.
    userClick(f.CheckBox1);
    // A second, unrelated change, there to show that the refused login entry does not hold back
    // the rest.
    userClick(f.CheckBox3);
    ASSERT_TRUE(f.CheckBox1->isChecked()) << "the click did not arrive";
    QString message = messageBoxDuring([&] { f.Button5->click(); });
    EXPECT_EQ(message, QStringLiteral("The login entry \"%1\" could not be written: Read-only file "
                                      "system")
                           .arg(QDir::toNativeSeparators(entry)));
    EXPECT_FALSE(f.ApplyPending());
    EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text, QStringLiteral("0"));
    // The setting follows the login entry: none could be written, so "autorun" is not stored
    // either.
    EXPECT_EQ(store()->read(config, QStringLiteral("autorun")).kind, platform::ValueKind::Missing);
    EXPECT_FALSE(f.CheckBox1->isChecked()) << "the box shows what is in effect";

    // Turning it off while the entry cannot be removed.
    ASSERT_TRUE(disk.setReadOnly(false));
    // The box went back to unticked after the failed Apply, so this click ticks it again and the
    // next Apply can write the entry.
    userClick(f.CheckBox1);
    f.Button5Click();
    ASSERT_TRUE(QFileInfo::exists(entry));
    ASSERT_EQ(store()->read(config, QStringLiteral("autorun")).text, QStringLiteral("1"));
    ASSERT_TRUE(disk.setReadOnly(true));
    userClick(f.CheckBox1);
    // The clipboard was stored as "0" by the first Apply, so this click brings it to "1" and shows
    // that this Apply was saved too.
    userClick(f.CheckBox3);
    message = messageBoxDuring([&] { f.Button5->click(); });
    EXPECT_EQ(message, QStringLiteral("The login entry \"%1\" could not be removed: Read-only file "
                                      "system")
                           .arg(QDir::toNativeSeparators(entry)));
    EXPECT_TRUE(QFileInfo::exists(entry));
    // The entry is still there and would still start the program, so the stored value and the box
    // must both stay on.
    EXPECT_EQ(store()->read(config, QStringLiteral("autorun")).text, QStringLiteral("1"));
    EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text, QStringLiteral("1"));
    EXPECT_TRUE(f.CheckBox1->isChecked());
}

TEST(SettingsKeep, AnOversizedStoreIsSetAsideLikeAnUnreadableOne)
{
    // 3 GiB is 3221225472 bytes, more than a signed 32-bit number can hold, so a size cut to 32
    // bits would show here. The casts make the multiplication itself run in 64 bits.
    for (const qint64 size : {qint64(2) * 1024 * 1024, qint64(3) * 1024 * 1024 * 1024}) {
        SCOPED_TRACE(size);
        MainFormFixture fixture;
        const QString path = fixture.settingsFile();
        QDir().mkpath(QFileInfo(path).path());
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file begins with well-formed lines, so a reader that looked at the start alone
            // would accept it.
            file.write("[Config]\nsave=text:1\n");
            ASSERT_TRUE(file.resize(size)); // sparse: no disk space taken
        }
        bool started = false;
        const QString message = messageBoxAfter([&] { started = fixture.start(); });
        ASSERT_TRUE(started);
        EXPECT_TRUE(message.contains(QStringLiteral("could not be read"))) << message.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".unreadable")));
        // The same size means that the file was set aside whole, not as a shortened copy.
        EXPECT_EQ(QFileInfo(path + QStringLiteral(".unreadable")).size(), size);
        QFile::remove(path + QStringLiteral(".unreadable"));
    }
}

TEST(SettingsKeep, AValueLongerThanItsFieldIsNotCutByASave)
{
    MainFormFixture fixture;
    const QString longHost(40000, QLatin1Char('h'));
    // Written straight to the store, because the field itself would not take a text this long.
    store()->writeText(config, QStringLiteral("proxy_serv"), longHost);
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    ASSERT_LT(f.Edit5->text().size(), longHost.size()) << "the field takes less than that";
    f.show();
    userClick(f.CheckBox3);
    f.Button5Click();
    // The field holds a shortened text that differs from the stored one though the user never
    // touched it. A save that simply wrote the field would cut the 40000 characters.
    EXPECT_EQ(store()->read(config, QStringLiteral("proxy_serv")).text, longHost);
    EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text, QStringLiteral("0"));
}

} // namespace settings_keep_test
