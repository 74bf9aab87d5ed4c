/*
 * Drives the main form against a settings file in the fixture's home: a test puts values into the
 * store, starts the form, changes fields, applies, then reads the result back through a freshly
 * opened key or as raw bytes. fixture.start() loads the file into the form's SettingsMap and its
 * widgets. Button5Click() writes the changes and loads again, so a check after it sees the stored
 * state rather than the typed text. What a load is meant to find must be in the file before
 * start().
 */
#include "platform/Autostart.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/PasswordEncoding.h"
#include "support/MainFormFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <optional>

using testsupport::MainFormFixture;
using testsupport::messageBoxAfter;
using testsupport::messageBoxDuring;

namespace settings_load_save_test {

const QString account = QStringLiteral("Account");
const QString config = QStringLiteral("Config");

std::unique_ptr<platform::SettingsKey> store()
{
    return platform::openSettingsKey(QStringLiteral("Vantelo"));
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Settings, FirstStartCreatesTheStoreAndUsesTheDefaults)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    const SettingsMap& map = f.settings();

    EXPECT_TRUE(QFileInfo::exists(fixture.settingsFile()));
    // Reading defaults must leave the store as it was: a value written here would later look like
    // one the user had chosen.
    for (const char* name : {"login", "pass", "hotkey", "autorun", "clipboard", "save", "save_to",
                             "proxy", "proxy_serv", "proxy_port", "proxy_login", "proxy_pass",
                             "service", "service_ca", "uploader"}) {
        // These names are kept under [Account]; the rest are looked for under [Config]. startsWith
        // takes service and service_ca together.
        const bool inAccount = name == QLatin1String("login") || name == QLatin1String("pass") ||
                               QLatin1String(name).startsWith(QLatin1String("service")) ||
                               name == QLatin1String("uploader");
        EXPECT_EQ(store()->read(inAccount ? account : config, QLatin1String(name)).kind,
                  platform::ValueKind::Missing)
            << name << " must not be written by a load";
    }
    // The map is filled from an empty file: 13 entries, holding defaults where nothing is stored.
    EXPECT_EQ(map.size(), 13);
    EXPECT_EQ(map.get(QStringLiteral("login")).text(), QString());
    EXPECT_EQ(map.get(QStringLiteral("pass")).text(), QString());
    EXPECT_TRUE(map.get(QStringLiteral("clipboard")) == 1);
    EXPECT_FALSE(map.get(QStringLiteral("save")).isOn());
    EXPECT_EQ(
        map.get(QStringLiteral("save_to")).text(),
        QDir::toNativeSeparators(fixture.home().path() + QStringLiteral("/Pictures/Vantelo/")));
    EXPECT_FALSE(map.get(QStringLiteral("proxy")).isOn());
    for (const char* name : {"proxy_serv", "proxy_port", "proxy_login", "proxy_pass"})
        EXPECT_TRUE(map.get(QLatin1String(name)).text().isEmpty()) << name;
    // With no hotkey stored, the menu text shows the default one.
    EXPECT_EQ(f.ScreenCaprure1->text(), QStringLiteral("Screen Capture (Alt+S)"));
    EXPECT_FALSE(f.CheckBox1->isChecked());
    EXPECT_TRUE(f.CheckBox3->isChecked());
    EXPECT_FALSE(f.MyPage1->isVisible());
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabAccount);
    EXPECT_FALSE(f.ApplyPending());
}

// The default folder of local copies is the user's pictures folder as the desktop names it.
TEST(Settings, LocalCopiesGoToThePicturesFolderTheDesktopNames)
{
    MainFormFixture fixture;
    // user-dirs.dirs is the desktop's own list of folders; it has to be there before start() fills
    // in save_to.
    putFile(fixture.home().configHome() + QStringLiteral("/user-dirs.dirs"),
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    ASSERT_TRUE(fixture.start());
    const QString folder =
        QDir::toNativeSeparators(fixture.home().path() + QStringLiteral("/Bilder/Vantelo/"));
    EXPECT_EQ(fixture.form().settings().get(QStringLiteral("save_to")).text(), folder);
    EXPECT_EQ(fixture.form().Edit1->text(), folder);
    // Shown, not stored: an Apply of another change leaves it unwritten.
    fixture.form().CheckBox3->click();
    fixture.form().Button5Click();
    EXPECT_EQ(store()->read(config, QStringLiteral("save_to")).kind, platform::ValueKind::Missing);
}

TEST(Settings, NumbersAreReadByTheirOwnRules)
{
    // One row is a stored text for the three numbers and what comes of it. "2" ticks the clipboard
    // box yet is not equal to 1, and it does not switch save or proxy on. "x" is no number:
    // clipboard falls back to its default of 1, while "yes" and an empty text count as off.
    struct Case
    {
        const char* clipboard;
        const char* save;
        const char* proxy;
        bool clipboardTicked;
        // Whether the stored number is exactly 1, which is stricter than the tick.
        bool copiesUrl;
        bool saveOn;
        bool proxyOn;
    } cases[] = {
        {"1", "1", "1", true, true, true, true},
        {"2", "2", "2", true, false, false, false},
        {"0", "0", "0", false, false, false, false},
        {"x", "yes", "", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clipboard) + "/" + c.save + "/" + c.proxy);
        MainFormFixture fixture;
        {
            // The block ends the key's life before the form opens the same store.
            auto key = store();
            key->writeText(config, QStringLiteral("clipboard"), QLatin1String(c.clipboard));
            key->writeText(config, QStringLiteral("save"), QLatin1String(c.save));
            key->writeText(config, QStringLiteral("proxy"), QLatin1String(c.proxy));
        }
        ASSERT_TRUE(fixture.start());
        TMainForm& f = fixture.form();
        EXPECT_EQ(f.CheckBox3->isChecked(), c.clipboardTicked);
        EXPECT_EQ(f.settings().get(QStringLiteral("clipboard")) == 1, c.copiesUrl);
        EXPECT_EQ(f.settings().get(QStringLiteral("save")).isOn(), c.saveOn);
        EXPECT_EQ(f.CheckBox2->isChecked(), c.saveOn);
        // Button2 and Edit5 are enabled by the save and proxy values.
        EXPECT_EQ(f.Button2->isEnabled(), c.saveOn);
        EXPECT_EQ(f.settings().get(QStringLiteral("proxy")).isOn(), c.proxyOn);
        EXPECT_EQ(f.Edit5->isEnabled(), c.proxyOn);

        // A save stores what the user changed, not a value merely read.
        f.Button5Click();
        // The box shows "2" and "x" simply as ticked, so writing back the tick would turn both
        // into "1" and lose what was stored.
        EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text,
                  QLatin1String(c.clipboard));
        f.CheckBox3->click();
        f.Button5Click();
        // The click flips the box: rows "1", "2" and "x" were ticked and now store "0"; row "0"
        // stores "1".
        EXPECT_EQ(store()->read(config, QStringLiteral("clipboard")).text,
                  c.clipboardTicked ? QStringLiteral("0") : QStringLiteral("1"));
    }
}

TEST(Settings, PasswordsAreNeverStoredInClear)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    const QString password = QStringLiteral("p\u00e4ss-w0rd-4-test");
    const QString proxyPassword = QStringLiteral("proxy-secret-99");
    f.Edit2->setText(QStringLiteral("alice"));
    f.Edit3->setText(password);
    f.Edit7->setText(proxyPassword);
    f.Button5Click();

    const QByteArray file = fileBytes(fixture.settingsFile());
    EXPECT_FALSE(file.contains(password.toUtf8()));
    EXPECT_FALSE(file.contains(password.toLatin1()));
    // The older encoded form counts as clear text here and must not turn up either.
    EXPECT_FALSE(file.contains(EncodePassword(password.toLatin1()).toLatin1()));
    EXPECT_FALSE(file.contains(proxyPassword.toUtf8()));
    EXPECT_EQ(store()->read(account, QStringLiteral("pass")).kind, platform::ValueKind::Binary);
    EXPECT_EQ(store()->read(config, QStringLiteral("proxy_pass")).kind,
              platform::ValueKind::Binary);

    // The map holds the passwords in readable form again after the save, which shows that the
    // stored bytes can be turned back.
    EXPECT_EQ(f.settings().get(QStringLiteral("pass")).text(), password);
    EXPECT_EQ(f.settings().get(QStringLiteral("proxy_pass")).text(), proxyPassword);
    EXPECT_TRUE(f.MyPage1->isVisible());
}

TEST(Settings, OlderPasswordFormsAreReadAndStoredProtectedOnTheNextSave)
{
    MainFormFixture fixture;
    // \xe9 on its own is no valid UTF-8; read as Latin-1 it is one letter, which is how the
    // expected text below is made.
    const QByteArray old = "old-pass\xe9";
    {
        auto key = store();
        key->writeText(account, QStringLiteral("login"), QStringLiteral("carol"));
        // Two older forms at once: pass is encoded text, proxy_pass is plain text.
        key->writeText(account, QStringLiteral("pass"), EncodePassword(old));
        key->writeText(config, QStringLiteral("proxy_pass"), QStringLiteral("plain-proxy"));
    }
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    const QString expected = QString::fromLatin1(old);
    EXPECT_EQ(f.Edit3->text(), expected);
    EXPECT_EQ(f.settings().get(QStringLiteral("pass")).text(), expected);
    EXPECT_EQ(f.Edit7->text(), QStringLiteral("plain-proxy"));

    // No field is edited before this save. Other unchanged values are left alone, but a password
    // in an older form is rewritten as protected bytes.
    f.Button5Click();
    EXPECT_EQ(store()->read(account, QStringLiteral("pass")).kind, platform::ValueKind::Binary);
    EXPECT_EQ(store()->read(config, QStringLiteral("proxy_pass")).kind,
              platform::ValueKind::Binary);
    EXPECT_EQ(f.settings().get(QStringLiteral("pass")).text(), expected);
    EXPECT_EQ(f.settings().get(QStringLiteral("proxy_pass")).text(), QStringLiteral("plain-proxy"));
}

TEST(Settings, AnEncodedPasswordWithAForeignCharacterReadsUpToIt)
{
    MainFormFixture fixture;
    {
        auto key = store();
        key->writeText(account, QStringLiteral("login"), QStringLiteral("dave"));
        // Encoded "abcdef", then "!", then encoded "zzz": decoding stops at the "!", so the last
        // part is dropped and "abcdef" remains.
        key->writeText(account, QStringLiteral("pass"),
                       EncodePassword("abcdef") + QStringLiteral("!") + EncodePassword("zzz"));
    }
    ASSERT_TRUE(fixture.start());
    EXPECT_EQ(fixture.form().settings().get(QStringLiteral("pass")).text(),
              QStringLiteral("abcdef"));
}

TEST(Settings, AValueOfTheWrongKindStopsTheLoadWithAMessageAndTheStartGoesOn)
{
    MainFormFixture fixture;
    {
        auto key = store();
        key->writeText(account, QStringLiteral("login"), QStringLiteral("erin"));
        // The length is given because the second byte is zero and would otherwise end the literal
        // after one byte.
        key->writeBinary(config, QStringLiteral("clipboard"), QByteArray("\x01\x00", 2));
        key->writeText(config, QStringLiteral("save"), QStringLiteral("1"));
    }
    bool started = false;
    // messageBoxDuring, as the box comes up while start() is still running; warnings that wait for
    // the event loop are caught with messageBoxAfter.
    const QString message = messageBoxDuring([&] {
        started = fixture.start({QStringLiteral("vantelo"), QStringLiteral("-tray")});
    });
    EXPECT_EQ(message, QStringLiteral("Invalid data type for 'clipboard'."));
    ASSERT_TRUE(started);
    TMainForm& f = fixture.form();
    // login is read before clipboard and save after it: the load stops at the bad value, keeps
    // what it has and does not go on.
    EXPECT_TRUE(f.settings().contains(QStringLiteral("login")));
    EXPECT_FALSE(f.settings().contains(QStringLiteral("clipboard")));
    EXPECT_FALSE(f.settings().contains(QStringLiteral("save")));
    // -tray asks for a hidden start, but the failed load overrides it.
    EXPECT_FALSE(f.startsHidden()) << "the window opens so that the settings can be mended";
}

TEST(Settings, FieldsWrittenOnlyWhenNotEmptyComeBackAfterTheyAreCleared)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    // The blanks around the name are part of the value and must come back untrimmed.
    f.Edit5->setText(QStringLiteral(" proxy.example "));
    f.Edit4->setText(QStringLiteral("3128"));
    f.Edit6->setText(QStringLiteral("pu"));
    f.Edit7->setText(QStringLiteral("pp"));
    f.Button5Click();

    // An empty proxy field is not written, so the store keeps its old value and the reload after
    // the save puts it back into the field.
    for (QLineEdit* e : {f.Edit4, f.Edit5, f.Edit6, f.Edit7})
        e->clear();
    f.Edit2->setText(QStringLiteral("frank"));
    f.Edit3->setText(QStringLiteral("pw"));
    f.Button5Click();
    EXPECT_EQ(f.Edit5->text(), QStringLiteral(" proxy.example "));
    EXPECT_EQ(f.Edit4->text(), QStringLiteral("3128"));
    EXPECT_EQ(f.Edit6->text(), QStringLiteral("pu"));
    EXPECT_EQ(f.Edit7->text(), QStringLiteral("pp"));

    // Login and password are always written, also when cleared; My page stays.
    f.Edit2->clear();
    f.Edit3->clear();
    f.Button5Click();
    EXPECT_EQ(store()->read(account, QStringLiteral("login")).kind, platform::ValueKind::Text);
    EXPECT_TRUE(store()->read(account, QStringLiteral("login")).text.isEmpty());
    EXPECT_TRUE(f.settings().get(QStringLiteral("pass")).text().isEmpty());
    EXPECT_TRUE(f.MyPage1->isVisible());
}

TEST(Settings, AnUnreadableStoreIsKeptAsideAndTheUserIsTold)
{
    MainFormFixture fixture;
    const QString path = fixture.settingsFile();
    QDir().mkpath(QFileInfo(path).path());
    static const char raw[] = "\x00\xff\xfe garbage \x01\x02 [Config\nno equals here\n";
    // sizeof counts the whole array, so the zero byte at the front does not cut it short; the 1
    // taken off is the literal's own end mark.
    const QByteArray garbage(raw, sizeof raw - 1);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    // The warning waits for the event loop: the start itself is not held up by it.
    bool started = false;
    const QString message = messageBoxAfter([&] { started = fixture.start(); });
    ASSERT_TRUE(started);
    EXPECT_TRUE(message.contains(QStringLiteral("could not be read"))) << message.toStdString();

    bool keptAside = false;
    // Searched by content, so the name given to the kept copy does not matter here.
    for (const QFileInfo& entry : QDir(QFileInfo(path).path()).entryInfoList(QDir::Files)) {
        if (entry.absoluteFilePath() != path && fileBytes(entry.absoluteFilePath()) == garbage)
            keptAside = true;
    }
    EXPECT_TRUE(keptAside);
    fixture.form().Edit2->setText(QStringLiteral("gina"));
    fixture.form().Button5Click();
    // After the old file was moved away, the store takes new values as usual.
    EXPECT_EQ(store()->read(account, QStringLiteral("login")).text, QStringLiteral("gina"));
}

// What a start with sudo that kept HOME leaves behind: the settings, or their folder, belong to
// another user. The user is told why and what to do; the file stays exactly as it is.
TEST(Settings, AStoreOfAnotherUserIsToldWithItsReasonAndLeftAsItIs)
{
    for (const bool folderToo : {false, true}) {
        SCOPED_TRACE(folderToo ? "file and folder" : "file");
        MainFormFixture fixture;
        const QString path = fixture.settingsFile();
        const QString folder = QFileInfo(path).path();
        const QByteArray stored = "[Account]\nlogin=text:root-made\n[Config]\nclipboard=text:0\n";
        QDir().mkpath(folder);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(stored);
        }
        // 0600 and 0700 are the modes the store uses itself, so it has nothing to correct here.
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // An optional, so that reset() can give the file back in the middle of the test, before
        // its bytes are compared.
        std::optional<testsupport::OutOfReach> reach;
        // Both cases must end in the same message, whether the file or its folder bars the way.
        reach.emplace(folderToo ? QStringList{path, folder} : QStringList{path});
        ASSERT_TRUE(reach->done());

        bool started = false;
        const QString message = messageBoxAfter([&] { started = fixture.start(); });
        ASSERT_TRUE(started);
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("could not be read: Permission denied.")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("sudo chown -R \"$USER\"")))
            << message.toStdString();
        TMainForm& f = fixture.form();
        EXPECT_TRUE(f.CheckBox3->isChecked()) << "the defaults";

        // An Apply cannot replace it, and says why.
        f.show();
        f.Edit2->setText(QStringLiteral("ivy"));
        const QString refused = messageBoxDuring([&] { f.Button5->click(); });
        EXPECT_TRUE(refused.contains(QStringLiteral("Permission denied"))) << refused.toStdString();
        // The refused name stays in the window for another try.
        EXPECT_TRUE(f.ApplyPending());
        f.hide();
        reach.reset();
        EXPECT_TRUE(fileBytes(path) == stored) << fileBytes(path).toStdString();
        // Hidden entries are listed too, so a leftover temporary or set-aside file would be seen.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.ini"});
    }
}

TEST(Settings, ARefusedWriteStopsTheSaveWithAMessageAndKeepsTheWindowAsItIs)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    f.show();
    f.Edit2->setText(QStringLiteral("henry"));
    ASSERT_TRUE(f.ApplyPending());

    // The store's folder turns into a file: nothing can be written there any more.
    const QString folder = QFileInfo(fixture.settingsFile()).path();
    // Removed with the settings file in it, to free the name for the blocker.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        // Opening for writing creates the file; it is closed at the end of the block.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString message = messageBoxDuring([&] { f.Button3->click(); });
    // One save is one replace of the file: the message names the file and the reason.
    EXPECT_TRUE(message.startsWith(QStringLiteral("The settings could not be saved to \"%1\"")
                                       .arg(QDir::toNativeSeparators(fixture.settingsFile()))))
        << message.toStdString();
    EXPECT_TRUE(f.isVisible()) << "OK stops before hiding the window";
    EXPECT_TRUE(f.ApplyPending());
    // Takes the blocker away before the fixture is torn down.
    QFile::remove(folder);
}

TEST(Settings, StartWithWindowsWritesAndRemovesTheLoginEntry)
{
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    const QString entry = platform::autostartEntryPath(QStringLiteral("Vantelo"));

    f.CheckBox1->setChecked(true);
    f.Button5Click();
    const QByteArray text = fileBytes(entry);
    // The path is in quotes, so one with blanks stays a single argument, and -tray stands outside
    // them.
    EXPECT_TRUE(text.contains((QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() +
                               QStringLiteral("\" -tray"))
                                  .toUtf8()))
        << text.toStdString();
    EXPECT_EQ(store()->read(config, QStringLiteral("autorun")).text, QStringLiteral("1"));
    EXPECT_TRUE(f.CheckBox1->isChecked());

    f.CheckBox1->setChecked(false);
    f.Button5Click();
    // Clearing the tick deletes the entry itself, not just the autorun value.
    EXPECT_FALSE(QFileInfo::exists(entry));
    f.Button5Click(); // removing a missing entry is no error
    EXPECT_FALSE(QFileInfo::exists(entry));
}

} // namespace settings_load_save_test
