// A settings file that the user wrote or grew by hand: what the window reads from it, what it
// tells, and what an Apply leaves of it.
#include "platform/SettingsStore.h"
#include "shell/ErrorBox.h"
#include "support/MainFormFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::MainFormFixture;
using testsupport::messageBoxAfter;
using testsupport::messageBoxDuring;

namespace settings_hand_written_test {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_ macros need a function that returns void, and a failure leaves this helper, not the
// calling test.
void putFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Opens the store anew at each call, so a read through it shows what is on disk at that moment
// rather than what the form holds in memory.
std::unique_ptr<platform::SettingsKey> store()
{
    return platform::openSettingsKey(QStringLiteral("Vantelo"));
}

void userClick(QCheckBox* box)
{
    // Six pixels from the left edge and half way down lands on the tick square; the widget may be
    // wider than its label, and a click out there does nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

TEST(SettingsHandWritten, OddLinesAreToldOnceAndKeptWhileTheRestIsRead)
{
    // The fixture comes first because it decides where the settings file is.
    MainFormFixture fixture;
    const QByteArray odd = "[Config] ; main\n"
                           "proxy_login=text:CORP\\ann\n"
                           "clipboard=0\n";
    putFile(fixture.settingsFile(), "[Account]\n"
                                    "login=text:ann\n" +
                                        odd +
                                        "save=text:1\n"
                                        "proxy_serv=text:proxy.lan\n");
    bool started = false;
    // start() runs inside the lambda, and its result is carried out through started, since
    // messageBoxAfter returns the text of the box.
    const QString message = messageBoxAfter([&] { started = fixture.start(); });
    ASSERT_TRUE(started);
    EXPECT_TRUE(message.contains(QStringLiteral("Line 4 of the settings file \"%1\"")
                                     .arg(QDir::toNativeSeparators(fixture.settingsFile()))))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("proxy_login=text:CORP\\ann")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Line 5 was not understood either")))
        << message.toStdString();
    // Odd lines alone do not get the whole file set aside.
    EXPECT_FALSE(QFileInfo::exists(fixture.settingsFile() + QStringLiteral(".unreadable")));

    // The rest of the file is in the window.
    TMainForm& f = fixture.form();
    EXPECT_TRUE(f.CheckBox2->isChecked());
    EXPECT_EQ(f.Edit5->text(), QStringLiteral("proxy.lan"));
    // The proxy_login line could not be read, so its field stays empty.
    EXPECT_TRUE(f.Edit6->text().isEmpty());
    EXPECT_TRUE(f.CheckBox3->isChecked()) << "clipboard takes its default";

    // An Apply tells nothing more and keeps the odd lines byte for byte.
    f.show();
    userClick(f.CheckBox3);
    ASSERT_FALSE(f.CheckBox3->isChecked()) << "the click did not arrive";
    EXPECT_EQ(messageBoxAfter([&] { runGuarded(&f, [&] { f.Button5Click(); }); }, 500), QString());
    const QByteArray after = fileBytes(fixture.settingsFile());
    EXPECT_TRUE(after.contains(odd)) << after.constData();
    // clipboard now stands twice in the file: the kept line "clipboard=0" and the newly written
    // "clipboard=text:0". The read finds the second.
    EXPECT_EQ(store()->read(QStringLiteral("Config"), QStringLiteral("clipboard")).text,
              QStringLiteral("0"));
    EXPECT_FALSE(f.ApplyPending());
}

TEST(SettingsHandWritten, TheLastCopyCountsAndTheOthersStayAsWritten)
{
    MainFormFixture fixture;
    putFile(fixture.settingsFile(), "[Account]\n"
                                    "login=text:old-ann\n"
                                    "login=text:ann\n"
                                    "[Config]\n"
                                    "proxy_serv=text:a.lan\n"
                                    "[config]\n"
                                    "proxy_serv=text:b.lan\n");
    bool started = false;
    // Repeated names and sections are valid, so no box is expected.
    EXPECT_EQ(messageBoxAfter([&] { started = fixture.start(); }, 500), QString());
    ASSERT_TRUE(started);
    TMainForm& f = fixture.form();
    EXPECT_EQ(f.Edit5->text(), QStringLiteral("b.lan"));
    EXPECT_EQ(f.settings().get(QStringLiteral("login")).text(), QStringLiteral("ann"));

    f.show();
    userClick(f.CheckBox4); // the proxy fields take input only when the proxy is on
    f.Edit5->setFocus();
    // Ctrl+A selects the old text, so the typed characters replace "b.lan" instead of being added
    // to it.
    QTest::keyClick(f.Edit5, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(f.Edit5, QStringLiteral("c.lan"));
    ASSERT_EQ(f.Edit5->text(), QStringLiteral("c.lan"));
    f.Button5Click();
    const QByteArray after = fileBytes(fixture.settingsFile());
    // Compared by its start because the tick of CheckBox4 is saved too, and a new value goes after
    // the last one of its section.
    EXPECT_TRUE(after.startsWith("[Account]\n"
                                 "login=text:old-ann\n"
                                 "login=text:ann\n"
                                 "[Config]\n"
                                 "proxy_serv=text:a.lan\n"
                                 "[config]\n"
                                 "proxy_serv=text:c.lan\n"))
        << after.constData();
    EXPECT_EQ(f.Edit5->text(), QStringLiteral("c.lan"));
}

// While the window is open, the file is edited by hand (in place) or saved by a second copy of
// the program (replaced). An Apply writes the user's changes on top of what the file holds
// then, and the reload shows the outside changes.
TEST(SettingsHandWritten, AnApplyKeepsWhatWasChangedOutsideTheWindow)
{
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "edited in place" : "saved by a second copy");
        MainFormFixture fixture;
        // login, clipboard and proxy_serv are changed from outside, proxy_port is changed on both
        // sides, and proxy is not in the file at all until the user's tick is saved.
        putFile(fixture.settingsFile(), "[Account]\n"
                                        "login=text:ann\n"
                                        "[Config]\n"
                                        "clipboard=text:1\n"
                                        "proxy_serv=text:a.lan\n"
                                        "proxy_port=text:8080\n");
        ASSERT_TRUE(fixture.start());
        TMainForm& f = fixture.form();
        f.show();
        ASSERT_TRUE(f.CheckBox3->isChecked());
        userClick(f.CheckBox4); // the user turns the proxy on and types a port
        ASSERT_TRUE(f.CheckBox4->isChecked()) << "the click did not arrive";
        f.Edit4->setFocus();
        QTest::keyClick(f.Edit4, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.Edit4, QStringLiteral("3128"));

        if (inPlace) {
            // putFile truncates and rewrites the same file; the other branch goes through a second
            // key, whose save puts a new file in its place.
            putFile(fixture.settingsFile(), "[Account]\n"
                                            "login=text:bobby\n"
                                            "[Config]\n"
                                            "clipboard=text:0\n"
                                            "proxy_serv=text:b.lan\n"
                                            "proxy_port=text:9090\n");
        } else {
            auto other = store();
            // writeAll saves the four values in one go, so the form meets one finished outside
            // change.
            ASSERT_TRUE(other->writeAll({
                {QStringLiteral("Account"), QStringLiteral("login"),
                 platform::StoredValue{platform::ValueKind::Text, QStringLiteral("bobby"), {}}},
                {QStringLiteral("Config"), QStringLiteral("clipboard"),
                 platform::StoredValue{platform::ValueKind::Text, QStringLiteral("0"), {}}},
                {QStringLiteral("Config"), QStringLiteral("proxy_serv"),
                 platform::StoredValue{platform::ValueKind::Text, QStringLiteral("b.lan"), {}}},
                {QStringLiteral("Config"), QStringLiteral("proxy_port"),
                 platform::StoredValue{platform::ValueKind::Text, QStringLiteral("9090"), {}}},
            }));
        }
        f.Button5Click();

        // Opened after the Apply, so that these reads show the merged file.
        const auto key = store();
        const auto text = [&](const char* section, const char* name) {
            return key->read(QLatin1String(section), QLatin1String(name)).text;
        };
        EXPECT_EQ(text("Account", "login"), QStringLiteral("bobby"));
        EXPECT_EQ(text("Config", "clipboard"), QStringLiteral("0"));
        EXPECT_EQ(text("Config", "proxy_serv"), QStringLiteral("b.lan"));
        // The user's changes on top, also where both changed the same value.
        EXPECT_EQ(text("Config", "proxy"), QStringLiteral("1"));
        // Three values met here: 8080 at the start, 9090 from outside and 3128 typed. The typed
        // one wins.
        EXPECT_EQ(text("Config", "proxy_port"), QStringLiteral("3128"));
        // An Apply must not write values merely because the form has a default or a field for
        // them.
        for (const char* name : {"hotkey", "autorun", "save", "proxy_login", "proxy_pass"})
            EXPECT_EQ(key->read(QStringLiteral("Config"), QLatin1String(name)).kind,
                      platform::ValueKind::Missing)
                << name << " was not changed by anyone";
        // The window shows the file as it is now.
        EXPECT_FALSE(f.CheckBox3->isChecked());
        EXPECT_EQ(f.Edit5->text(), QStringLiteral("b.lan"));
        // Reloaded from the file, where the typed port was just saved.
        EXPECT_EQ(f.Edit4->text(), QStringLiteral("3128"));
        EXPECT_FALSE(f.ApplyPending());
    }
}

TEST(SettingsHandWritten, AnApplyThatWouldOutgrowTheFileIsRefusedAndTheFileKept)
{
    MainFormFixture fixture;
    // Just under the limit: a long stored value, the account and little else.
    const QByteArray head = "[Account]\nlogin=text:ann\n[Misc]\nnote=text:";
    // The head is 42 bytes and the tail 23, so the file is limit - 40 + 23 = limit - 17 bytes
    // long. The tick just turns a 0 into a 1, but "proxy_serv=text:proxy.lan" with its line end
    // adds 26 bytes, which is 9 too many.
    QByteArray file = head + QByteArray(platform::settingsFileLimit - head.size() - 40, 'n') +
                      "\n[Config]\nproxy=text:0\n";
    putFile(fixture.settingsFile(), file);
    ASSERT_LE(file.size(), platform::settingsFileLimit);
    ASSERT_TRUE(fixture.start());
    TMainForm& f = fixture.form();
    f.show();
    userClick(f.CheckBox4);
    ASSERT_TRUE(f.CheckBox4->isChecked()) << "the click did not arrive";
    f.Edit5->setText(QStringLiteral("proxy.lan"));
    const QString message = messageBoxDuring([&] { runGuarded(&f, [&] { f.Button5Click(); }); });
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(fixture.settingsFile())))
        << message.toStdString();
    // The message names the value that takes up the room, so that the user knows what to shorten.
    EXPECT_TRUE(message.contains(QStringLiteral("\"note\" in [Misc]"))) << message.toStdString();
    EXPECT_EQ(fileBytes(fixture.settingsFile()), file);
    // A refused Apply leaves the changes pending in the window.
    EXPECT_TRUE(f.ApplyPending());

    // The next start reads the file as it was: nothing set aside, the account still there.
    bool started = false;
    // A second start on the same home, without a box this time because the file is still under the
    // limit.
    EXPECT_EQ(messageBoxAfter([&] { started = fixture.start(); }, 500), QString());
    ASSERT_TRUE(started);
    EXPECT_FALSE(QFileInfo::exists(fixture.settingsFile() + QStringLiteral(".unreadable")));
    EXPECT_EQ(fixture.form().settings().get(QStringLiteral("login")).text(), QStringLiteral("ann"));
}

} // namespace settings_hand_written_test
