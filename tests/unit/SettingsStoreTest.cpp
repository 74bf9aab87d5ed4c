/*
 * Checks the settings store directly, without a window: the text file, its permissions and links,
 * and what a key reads from it. A typical test makes a ScratchHome, puts exact bytes at
 * settingsFilePath(), opens a key, writes through it and compares the bytes or a second key's
 * reading. A key holds what it read or wrote, not what another writer saved since, so a test
 * reopens the store to see the disk. The rules under test are that the last copy of a value
 * counts, untouched lines stay byte for byte, and a refused save changes nothing.
 */
#include "platform/SettingsStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using platform::ValueKind;

namespace settings_store_test {

const QString app = QStringLiteral("Vantelo");

// A file that cannot be opened gives a marker text instead of nothing, so that a missing file
// cannot pass a check for an empty one.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

unsigned modeOf(const QString& path)
{
    // A variable named st, set to zero; struct is needed because stat is also the name of the
    // function.
    struct stat st
    {
    };
    // The mask drops the file type and keeps the permission bits. stat() follows links, so for a
    // link this is the mode of its target. A failed call gives 0, which matches none of the
    // expected modes.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Puts a regular file where the store's folder was, so that nothing can be saved there.
void blockFolder(const QString& folder)
{
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The parent folder is still there, so putFile can create a file under the folder's old name.
    putFile(folder, "not a folder");
}

TEST(SettingsStore, OpeningCreatesAPrivateFolderAndAnEmptyFile)
{
    // ScratchHome comes before the path is asked for, since settingsFilePath() points into its
    // config folder.
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    EXPECT_EQ(path, home.configHome() + QStringLiteral("/Vantelo/settings.ini"));

    // Opening alone makes the file and its folder; no value has been written yet.
    const auto key = platform::openSettingsKey(app);
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(contentsOf(path), QByteArray());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
    EXPECT_TRUE(key->setAsidePath().isEmpty());
    EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("login")).kind,
              ValueKind::Missing);
}

TEST(SettingsStore, AnOpenFolderOfAnOlderRunIsClosedAndItsValuesKept)
{
    // Qt has separate flags for the owner and for the current user; both are set, as they are the
    // same account here.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    const QFile::Permissions groupRead = QFile::ReadGroup | QFile::ExeGroup;
    const QFile::Permissions otherRead = QFile::ReadOther | QFile::ExeOther;
    for (const QFile::Permissions open : {owner | groupRead | otherRead,                     // 0755
                                          owner | groupRead | QFile::WriteGroup | otherRead, // 0775
                                          owner | groupRead}) {                              // 0750
        SCOPED_TRACE(open.toInt());
        testsupport::ScratchHome home;
        const QString path = platform::settingsFilePath(app);
        const QString folder = QFileInfo(path).absolutePath();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(folder, open));
        // Makes sure the folder really starts open, or the check for 0700 below would prove
        // nothing.
        ASSERT_NE(modeOf(folder), 0700u);
        // The folder exists already, so putFile leaves its mode alone.
        putFile(path, "[Account]\nlogin=text:alice\n");

        const auto key = platform::openSettingsKey(app);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("login")).text,
                  QStringLiteral("alice"));
    }
}

TEST(SettingsStore, ValuesKeepTheirKindAcrossReopening)
{
    testsupport::ScratchHome home;
    QByteArray allBytes;
    // An int counter, since an 8-bit one could not reach 256 and the loop would not end. The bytes
    // include zero, line feed and "=", which a text line could not carry as they are.
    for (int b = 0; b < 256; ++b)
        allBytes.append(static_cast<char>(b));
    {
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(key->writeText(QStringLiteral("Account"), QStringLiteral("login"),
                                   QStringLiteral("alice")));
        ASSERT_TRUE(key->writeBinary(QStringLiteral("Account"), QStringLiteral("pass"), allBytes));
        // Empty values: written with nothing in them, they must still come back as Text and
        // Binary, not as Missing.
        ASSERT_TRUE(key->writeText(QStringLiteral("Config"), QStringLiteral("save_to"), {}));
        ASSERT_TRUE(key->writeBinary(QStringLiteral("Config"), QStringLiteral("blob"), {}));
    }
    // A new key, after the first one is gone, so the values can come only from the file.
    const auto key = platform::openSettingsKey(app);
    const platform::StoredValue login =
        key->read(QStringLiteral("Account"), QStringLiteral("login"));
    EXPECT_EQ(login.kind, ValueKind::Text);
    EXPECT_EQ(login.text, QStringLiteral("alice"));
    const platform::StoredValue pass = key->read(QStringLiteral("Account"), QStringLiteral("pass"));
    EXPECT_EQ(pass.kind, ValueKind::Binary);
    EXPECT_EQ(pass.bytes, allBytes);
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("save_to")).kind, ValueKind::Text);
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("blob")).kind, ValueKind::Binary);
    // login is stored under [Account]; the same name in another section is a different value.
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("login")).kind,
              ValueKind::Missing);
    EXPECT_EQ(key->read(QStringLiteral("Proxy"), QStringLiteral("login")).kind, ValueKind::Missing);

    // The file stays readable for a person.
    const QByteArray file = contentsOf(platform::settingsFilePath(app));
    // The values stand in the order they were written, under one header, with the kind in front of
    // the data.
    EXPECT_TRUE(file.contains("[Account]\nlogin=text:alice\npass=binary:")) << file.constData();
    EXPECT_TRUE(file.contains("[Config]\n")) << file.constData();
}

TEST(SettingsStore, SectionAndValueNamesIgnoreLetterCase)
{
    testsupport::ScratchHome home;
    const auto key = platform::openSettingsKey(app);
    ASSERT_TRUE(key->writeText(QStringLiteral("Config"), QStringLiteral("Proxy_Serv"),
                               QStringLiteral("a")));
    // Another spelling of the same section and name: this must overwrite the line above it rather
    // than add a second one.
    ASSERT_TRUE(key->writeText(QStringLiteral("CONFIG"), QStringLiteral("proxy_serv"),
                               QStringLiteral("b")));
    EXPECT_EQ(key->read(QStringLiteral("config"), QStringLiteral("PROXY_SERV")).text,
              QStringLiteral("b"));

    const QByteArray file = contentsOf(platform::settingsFilePath(app));
    // Both spellings are counted together, because it does not matter which one the file keeps as
    // long as there is one line.
    EXPECT_EQ(file.count("proxy_serv") + file.count("Proxy_Serv"), 1) << file.constData();
    EXPECT_EQ(file.count("["), 1) << file.constData();

    ASSERT_TRUE(key->remove(QStringLiteral("cOnFiG"), QStringLiteral("PROXY_serv")));
    EXPECT_EQ(platform::openSettingsKey(app)
                  ->read(QStringLiteral("Config"), QStringLiteral("proxy_serv"))
                  .kind,
              ValueKind::Missing);
}

TEST(SettingsStore, TextComesBackExactly)
{
    // Texts that clash with the file's own syntax: blanks that would be trimmed, backslashes that
    // start an escape, line breaks inside a value, and texts that look like a header, a comment or
    // a kind. The last two are a single blank and nothing at all.
    const QString cases[] = {
        QStringLiteral("  blanks around  "),
        QStringLiteral("\ttab"),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("\\n is not a line break"),
        QStringLiteral("line\nbreak\r\nand\rreturn\n"),
        QStringLiteral("=text:inner"),
        QStringLiteral("[Config]"),
        QStringLiteral("# not a comment"),
        QStringLiteral("binary:AAAA"),
        QStringLiteral("Grüße, 日本語, עברית, 🙂"),
        QStringLiteral(" "),
        QString(),
    };
    testsupport::ScratchHome home;
    {
        const auto key = platform::openSettingsKey(app);
        // Names run from v0 to v11 in the order of the table; the reading loop below starts again
        // at 0 to match each text with its own name.
        int i = 0;
        for (const QString& text : cases)
            ASSERT_TRUE(
                key->writeText(QStringLiteral("Config"), QStringLiteral("v%1").arg(i++), text));
    }
    const auto key = platform::openSettingsKey(app);
    EXPECT_TRUE(key->setAsidePath().isEmpty());
    int i = 0;
    for (const QString& text : cases) {
        const platform::StoredValue value =
            key->read(QStringLiteral("Config"), QStringLiteral("v%1").arg(i++));
        EXPECT_EQ(value.kind, ValueKind::Text) << text.toStdString();
        EXPECT_EQ(value.text, text) << text.toStdString();
    }
}

TEST(SettingsStore, AHandWrittenFileIsReadAndItsCommentsSurviveAWrite)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    // A looser form than the program's own: CRLF line ends, blanks around "=", TEXT in capitals,
    // pass given twice, and a second [account] header that goes on with the first section. "AQI="
    // is base64 for the two bytes 01 and 02.
    putFile(path, "# written by hand\r\n"
                  "\r\n"
                  "[Account]\r\n"
                  "  login = text:bob\r\n"
                  "; the old password\r\n"
                  "pass=TEXT:x\r\n"
                  "pass=text:y\r\n"
                  "\r\n"
                  "[Config]\r\n"
                  "clipboard=number:5\r\n"
                  "hotkey=binary: AQI= \r\n"
                  "[account]\r\n"
                  "extra=text:z\r\n");
    const auto key = platform::openSettingsKey(app);
    ASSERT_TRUE(key->setAsidePath().isEmpty());
    // What one read must give. text is empty for kinds other than Text, also for number:5, whose
    // kind the store does not know.
    struct Case
    {
        const char* section;
        const char* name;
        ValueKind kind;
        QString text;
    } cases[] = {
        {"Account", "login", ValueKind::Text, QStringLiteral("bob")},
        {"Account", "pass", ValueKind::Text, QStringLiteral("y")},
        {"Account", "extra", ValueKind::Text, QStringLiteral("z")},
        {"Config", "clipboard", ValueKind::Other, {}},
        {"Config", "hotkey", ValueKind::Binary, {}},
    };
    for (const Case& c : cases) {
        const platform::StoredValue value =
            key->read(QString::fromLatin1(c.section), QString::fromLatin1(c.name));
        EXPECT_EQ(value.kind, c.kind) << c.name;
        EXPECT_EQ(value.text, c.text) << c.name;
    }
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("hotkey")).bytes,
              QByteArray("\x01\x02"));

    // Writing one new value saves the whole file again; the checks after it show that comments and
    // the unknown kind come through.
    ASSERT_TRUE(
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("1")));
    const QByteArray file = contentsOf(path);
    EXPECT_TRUE(file.startsWith("# written by hand\r\n")) << file.constData();
    EXPECT_TRUE(file.contains("; the old password\r\n")) << file.constData();
    EXPECT_TRUE(file.contains("clipboard=number:5\r\n")) << file.constData();
    // The new line takes the CRLF ends of the rest of the file.
    EXPECT_TRUE(file.contains("save=text:1\r\n")) << file.constData();
    const auto again = platform::openSettingsKey(app);
    EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("clipboard")).kind,
              ValueKind::Other);
    EXPECT_EQ(again->read(QStringLiteral("Account"), QStringLiteral("extra")).text,
              QStringLiteral("z"));
}

TEST(SettingsStore, ACarriageReturnLeftAtTheEndOfAHandWrittenLineSurvivesAWrite)
{
    // One "\r" before the line feed is the line break; one more belongs to the value.
    const struct
    {
        const char* file;
        QString text;
    } cases[] = {
        {"[Misc]\r\nnote=text:abc\r\r\n", QStringLiteral("abc\r")},
        {"[Misc]\nnote=text:\r\r\n", QStringLiteral("\r")},
        {"[Misc]\nnote=text:abc\r\r", QStringLiteral("abc\r")},
        {"[Misc]\r\r\nnote=text:a\rb\r\n", QStringLiteral("a\rb")},
    };
    // In the first file the line ends in "\r\r\n": the "\r\n" is taken off and "abc\r" is left.
    // The third ends in "\r\r" without a line feed, and its last "\r" goes the same way. In the
    // fourth, a spare "\r" after the header does no harm, and one inside a value stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::ScratchHome home;
        putFile(platform::settingsFilePath(app), c.file);
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(key->setAsidePath().isEmpty());
        EXPECT_EQ(key->read(QStringLiteral("Misc"), QStringLiteral("note")).text, c.text);
        // A save of another value leaves the hand-written one as it read.
        ASSERT_TRUE(
            key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("1")));
        // Reopened to show that the spare "\r" was written so that it reads the same again, and is
        // not doubled or lost.
        const auto again = platform::openSettingsKey(app);
        EXPECT_EQ(again->read(QStringLiteral("Misc"), QStringLiteral("note")).text, c.text);
        EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("save")).text,
                  QStringLiteral("1"));
    }
}

TEST(SettingsStore, AWriteKeepsTheLineEndsOfTheFile)
{
    const struct
    {
        const char* file;
        const char* after;
    } cases[] = {
        {"; by hand\r\n[Config]\r\nsave=text:1\r\n\r\n[Misc]\r\nnote=text:a\r\r\n",
         "; by hand\r\n[Config]\r\nsave=text:0\r\nproxy=text:1\r\n\r\n[Misc]\r\nnote=text:a\r\r\n"},
        {"[Config]\nsave=text:1\n", "[Config]\nsave=text:0\nproxy=text:1\n"},
        {"", "[Config]\nsave=text:0\nproxy=text:1\n"},
    };
    // In the first file, save is changed where it stands, and proxy goes right after it, before
    // the blank line that ends the section. The spare "\r" of note is copied as it was. An empty
    // file has no line ends to follow and gets plain line feeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::ScratchHome home;
        const QString path = platform::settingsFilePath(app);
        putFile(path, c.file);
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(key->writeAll({
            {QStringLiteral("Config"), QStringLiteral("save"),
             platform::StoredValue{ValueKind::Text, QStringLiteral("0"), {}}},
            {QStringLiteral("Config"), QStringLiteral("proxy"),
             platform::StoredValue{ValueKind::Text, QStringLiteral("1"), {}}},
        }));
        EXPECT_EQ(contentsOf(path), QByteArray(c.after));
        // The other two files have no note, and reading a missing value gives empty text.
        EXPECT_EQ(platform::openSettingsKey(app)
                      ->read(QStringLiteral("Misc"), QStringLiteral("note"))
                      .text,
                  QString::fromLatin1(c.file).contains(QLatin1String("note"))
                      ? QStringLiteral("a\r")
                      : QString());
    }
}

TEST(SettingsStore, OnlyAFileThatIsNoTextIsSetAsideUntouched)
{
    QByteArray utf16("\xff\xfe");
    // Each character becomes its own byte and a zero byte, which is UTF-16 with the low byte
    // first, as the mark FF FE in front says.
    for (const char c : QByteArray("[Account]\r\nlogin=text:alice\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    const struct
    {
        const char* what;
        // A QByteArray, since two of the contents hold zero bytes, at which a plain C string would
        // be cut.
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        {"UTF-16", utf16, "it is not text"},
        {"binary bytes", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "it is not text"},
        {"no UTF-8 and no section", "login=text:\xff\xfe\n", "it is not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchHome home;
        const QString path = platform::settingsFilePath(app);
        putFile(path, c.bytes);
        const auto key = platform::openSettingsKey(app);
        EXPECT_EQ(key->setAsidePath(), path + QStringLiteral(".unreadable"));
        EXPECT_EQ(key->setAsideReason(), QLatin1String(c.reason));
        EXPECT_EQ(contentsOf(path + QStringLiteral(".unreadable")), c.bytes);
        EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("login")).kind,
                  ValueKind::Missing);
        // The settings file starts again empty; the old content lives on under the other name.
        EXPECT_EQ(contentsOf(path), QByteArray());
        ASSERT_TRUE(key->writeText(QStringLiteral("Account"), QStringLiteral("login"),
                                   QStringLiteral("new")));
        // Later saves go to the new file and leave the kept one alone.
        EXPECT_EQ(contentsOf(path + QStringLiteral(".unreadable")), c.bytes);
    }
}

TEST(SettingsStore, LinesNotUnderstoodAreReadAroundAndKeptByteForByte)
{
    const struct
    {
        const char* what;
        QByteArray line;
    } cases[] = {
        {"a backslash before a letter", "proxy_login=text:CORP\\ann"},
        {"a value without a kind", "clipboard=0"},
        {"no UTF-8", "proxy_serv=text:M\xfcller"},
        {"a line of no known form", "just words"},
        {"a dangling backslash", "save_to=text:C:\\"},
        {"broken base64", "pass=binary:A*B="},
        {"a kind that is no word", "proxy_port=some text:3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchHome home;
        const QString path = platform::settingsFilePath(app);
        // Counted from 1: [Account], login, the [Config] header, then the odd line, which gives
        // the number 4 checked below.
        const QByteArray file = "[Account]\nlogin=text:alice\n"
                                "[Config] ; main\n" +
                                c.line +
                                "\n"
                                "save=text:1\n";
        putFile(path, file);
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(key->setAsidePath().isEmpty());
        EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("login")).text,
                  QStringLiteral("alice"));
        // The header with a comment after it is read: the values under it count.
        EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("save")).text,
                  QStringLiteral("1"));
        const std::vector<platform::UnreadLine> unread = key->unreadLines();
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_EQ(unread[0].number, 4);
        // The reported text is decoded for display, so the byte FC turns into a replacement
        // character here; the file itself must keep the byte.
        EXPECT_EQ(unread[0].text, QString::fromUtf8(c.line));

        // Through writes of every kind, next to it and of its own name, it stays as it was.
        ASSERT_TRUE(
            key->writeAll({{QStringLiteral("Config"), QStringLiteral("clipboard"),
                            platform::StoredValue{ValueKind::Text, QStringLiteral("1"), {}}},
                           {QStringLiteral("Config"), QStringLiteral("proxy_login"),
                            platform::StoredValue{ValueKind::Text, QStringLiteral("x"), {}}},
                           {QStringLiteral("Config"), QStringLiteral("save"), std::nullopt},
                           {QStringLiteral("Account"), QStringLiteral("login"),
                            platform::StoredValue{ValueKind::Text, QStringLiteral("bob"), {}}}}));
        // For the first case the file now has two proxy_login lines: the odd one, untouched, and a
        // new "proxy_login=text:x". A write must not take the odd line for the value it is
        // replacing, or the user's text would be lost.
        const QByteArray written = contentsOf(path);
        EXPECT_TRUE(written.contains("\n" + c.line + "\n")) << written.constData();
        EXPECT_TRUE(written.contains("\n[Config] ; main\n")) << written.constData();
        const auto again = platform::openSettingsKey(app);
        ASSERT_TRUE(again->setAsidePath().isEmpty());
        EXPECT_EQ(again->unreadLines().size(), 1u);
        EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("clipboard")).text,
                  QStringLiteral("1"));
        EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("proxy_login")).text,
                  QStringLiteral("x"));
        EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("save")).kind,
                  ValueKind::Missing);
        EXPECT_EQ(again->read(QStringLiteral("Account"), QStringLiteral("login")).text,
                  QStringLiteral("bob"));
    }
}

TEST(SettingsStore, ValuesUnderAHeaderNotUnderstoodBelongToNoSection)
{
    const struct
    {
        const char* what;
        QByteArray header;
    } cases[] = {
        {"a section without a name", "[ ]"},
        {"a header left open", "[Config"},
        {"words after a header", "[Config] main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchHome home;
        const QString path = platform::settingsFilePath(app);
        putFile(path, "[Config]\nsave=text:1\n" + c.header + "\nsave=text:0\nproxy=text:1\n");
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(key->setAsidePath().isEmpty());
        // Not taken for the section before it either.
        EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("save")).text,
                  QStringLiteral("1"));
        EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("proxy")).kind,
                  ValueKind::Missing);
        // The header alone is reported, not the lines under it.
        ASSERT_EQ(key->unreadLines().size(), 1u);
        EXPECT_EQ(key->unreadLines()[0].number, 3);
        ASSERT_TRUE(
            key->writeText(QStringLiteral("Config"), QStringLiteral("proxy"), QStringLiteral("0")));
        // proxy goes to the end of the real [Config] part, before the odd header. Had it been
        // added at the end of the file, it would come under that header and could not be read
        // back.
        EXPECT_EQ(contentsOf(path), "[Config]\nsave=text:1\nproxy=text:0\n" + c.header +
                                        "\nsave=text:0\nproxy=text:1\n");
    }
}

TEST(SettingsStore, AHeaderThatIsNoUtf8IsStillAHeaderAndKeepsItsValues)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    // The literal is split after \xDF because the next letter, e, is a hex digit and would be
    // taken into the escape.
    const QByteArray latin1 = "[Stra\xDF"
                              "e]\nsave=text:2\nproxy=text:1\n";
    putFile(path, "[Config]\nsave=text:1\n" + latin1);
    const auto key = platform::openSettingsKey(app);
    EXPECT_TRUE(key->setAsidePath().isEmpty());
    // A byte that is no UTF-8 does not stop this line from being a header, so nothing is reported
    // and the two values under it stay apart from [Config].
    EXPECT_TRUE(key->unreadLines().empty());
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("save")).text,
              QStringLiteral("1"));
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("proxy")).kind,
              ValueKind::Missing);
    ASSERT_TRUE(
        key->writeText(QStringLiteral("Config"), QStringLiteral("proxy"), QStringLiteral("0")));
    ASSERT_TRUE(
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("0")));
    // proxy joins the first section and the copy in the second keeps its own value; the Latin-1
    // bytes are written back as they were.
    EXPECT_EQ(contentsOf(path), "[Config]\nsave=text:0\nproxy=text:0\n" + latin1);
}

TEST(SettingsStore, CopiesOfAValueAndRepeatedSectionsStayAsWritten)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    putFile(path, "[Account]\n"
                  "login=text:first\n"
                  "login=text:second\n"
                  "[Config]\n"
                  "proxy_serv=text:a.lan\n"
                  "[config]\n"
                  "proxy_serv=text:b.lan\n"
                  "save=text:1\n");
    const auto key = platform::openSettingsKey(app);
    ASSERT_TRUE(key->setAsidePath().isEmpty());
    EXPECT_TRUE(key->unreadLines().empty());
    // The last copy counts, wherever it stands.
    EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("login")).text,
              QStringLiteral("second"));
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("proxy_serv")).text,
              QStringLiteral("b.lan"));
    EXPECT_EQ(key->read(QStringLiteral("CONFIG"), QStringLiteral("save")).text,
              QStringLiteral("1"));

    // A write changes the copy that counts and nothing else; a new value joins the last copy
    // of its section.
    ASSERT_TRUE(
        key->writeAll({{QStringLiteral("Account"), QStringLiteral("login"),
                        platform::StoredValue{ValueKind::Text, QStringLiteral("third"), {}}},
                       {QStringLiteral("Config"), QStringLiteral("proxy_serv"),
                        platform::StoredValue{ValueKind::Text, QStringLiteral("c.lan"), {}}},
                       {QStringLiteral("Config"), QStringLiteral("proxy"),
                        platform::StoredValue{ValueKind::Text, QStringLiteral("1"), {}}}}));
    // The first login and the first proxy_serv are as before. The second [config] is where proxy
    // lands, after save, because that is the last part of the section.
    EXPECT_EQ(contentsOf(path), "[Account]\n"
                                "login=text:first\n"
                                "login=text:third\n"
                                "[Config]\n"
                                "proxy_serv=text:a.lan\n"
                                "[config]\n"
                                "proxy_serv=text:c.lan\n"
                                "save=text:1\n"
                                "proxy=text:1\n");
    // An unchanged value leaves its line as the user wrote it.
    putFile(path, "[Config]\n  save = text:1\n");
    const auto spaced = platform::openSettingsKey(app);
    ASSERT_TRUE(
        spaced->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("1")));
    EXPECT_EQ(contentsOf(path), "[Config]\n  save = text:1\n");

    // Removing takes every copy, so that no earlier one comes to count instead.
    putFile(path, "[Config]\nproxy_serv=text:a.lan\n[config]\nproxy_serv=text:b.lan\n");
    // If the removal took just b.lan, a.lan would be the last copy and the removed value would
    // seem to come back.
    const auto again = platform::openSettingsKey(app);
    ASSERT_TRUE(again->remove(QStringLiteral("Config"), QStringLiteral("proxy_serv")));
    EXPECT_EQ(contentsOf(path), "[Config]\n[config]\n");
    EXPECT_EQ(platform::openSettingsKey(app)
                  ->read(QStringLiteral("Config"), QStringLiteral("proxy_serv"))
                  .kind,
              ValueKind::Missing);
}

TEST(SettingsStore, AWriteThatWouldMakeTheFileTooLargeIsRefusedAndChangesNothing)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    const QByteArray head = "[Account]\nlogin=text:ann\n[Misc]\nnote=text:";
    // The file with the proxy tick added is limit - 1, limit and limit + 1 bytes long.
    const QByteArray added = "\n[Config]\nproxy=text:1\n";
    for (const qint64 over : {-1, 0, 1}) {
        SCOPED_TRACE(over);
        // head is 42 bytes and added 23, so note gets limit + over - 66 characters. The file is
        // then limit + over - 23 bytes before the write and limit + over after it.
        const qint64 noteSize = platform::settingsFileLimit + over - head.size() - 1 - added.size();
        const QByteArray file = head + QByteArray(noteSize, 'n') + "\n";
        putFile(path, file);
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(key->setAsidePath().isEmpty());
        const bool written =
            key->writeText(QStringLiteral("Config"), QStringLiteral("proxy"), QStringLiteral("1"));
        // A file of exactly the limit is still accepted.
        EXPECT_EQ(written, over <= 0);
        if (over > 0) {
            EXPECT_EQ(contentsOf(path), file);
            EXPECT_TRUE(key->lastError().contains(QStringLiteral("\"note\" in [Misc]")))
                << key->lastError().toStdString();
            EXPECT_TRUE(key->lastError().contains(QStringLiteral("line 4")))
                << key->lastError().toStdString();
        } else {
            EXPECT_EQ(QFileInfo(path).size(), platform::settingsFileLimit + over);
        }
        // Whatever was written is read by the next start, never set aside.
        const auto again = platform::openSettingsKey(app);
        EXPECT_TRUE(again->setAsidePath().isEmpty());
        EXPECT_EQ(again->read(QStringLiteral("Account"), QStringLiteral("login")).text,
                  QStringLiteral("ann"));
        EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("proxy")).kind,
                  over <= 0 ? ValueKind::Text : ValueKind::Missing);
    }
}

TEST(SettingsStore, AFileOfManyValuesReadsAndWritesTheCopiesThatCount)
{
    // The shape of a large hand-made file: tens of thousands of values in one section, with
    // copies of the program's own.
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    QByteArray file = "[Config]\n";
    for (int i = 0; i < 50000; ++i)
        file += "k" + QByteArray::number(i) + "=text:" + QByteArray::number(i) + "\n";
    for (int i = 0; i < 100; ++i)
        file += "proxy_serv=text:h" + QByteArray::number(i) + "\n";
    ASSERT_LT(file.size(), platform::settingsFileLimit);
    putFile(path, file);
    const auto key = platform::openSettingsKey(app);
    ASSERT_TRUE(key->setAsidePath().isEmpty());
    // The first, a middle and the last value, asked for with a capital K and a small section name,
    // so that lookup without regard to case is tried in a large section.
    for (const int i : {0, 1, 24999, 49999})
        EXPECT_EQ(key->read(QStringLiteral("config"), QStringLiteral("K%1").arg(i)).text,
                  QString::number(i));
    // A hundred copies, h0 to h99: the last one counts.
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("proxy_serv")).text,
              QStringLiteral("h99"));
    ASSERT_TRUE(key->writeAll({{QStringLiteral("Config"), QStringLiteral("proxy_serv"),
                                platform::StoredValue{ValueKind::Text, QStringLiteral("new"), {}}},
                               {QStringLiteral("Config"), QStringLiteral("k5"), std::nullopt},
                               {QStringLiteral("Config"), QStringLiteral("save"),
                                platform::StoredValue{ValueKind::Text, QStringLiteral("1"), {}}}}));
    const auto again = platform::openSettingsKey(app);
    EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("proxy_serv")).text,
              QStringLiteral("new"));
    EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("k5")).kind, ValueKind::Missing);
    EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("k6")).text,
              QStringLiteral("6"));
    EXPECT_EQ(again->read(QStringLiteral("Config"), QStringLiteral("save")).text,
              QStringLiteral("1"));
    const QByteArray written = contentsOf(path);
    // The 99 earlier copies remain; the last is replaced, and save follows it as the new end of
    // the section.
    EXPECT_TRUE(written.contains("proxy_serv=text:h98\nproxy_serv=text:new\nsave=text:1\n"));
}

TEST(SettingsStore, AnEarlierSetAsideFileIsNotReplaced)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    putFile(path + QStringLiteral(".unreadable"), "first");
    putFile(path + QStringLiteral(".unreadable-2"), "second");
    const QByteArray third("third\0", 6); // no text
    putFile(path, third);
    // Two names are taken, so the next free number is 3.
    EXPECT_EQ(platform::openSettingsKey(app)->setAsidePath(),
              path + QStringLiteral(".unreadable-3"));
    EXPECT_EQ(contentsOf(path + QStringLiteral(".unreadable")), "first");
    EXPECT_EQ(contentsOf(path + QStringLiteral(".unreadable-2")), "second");
    EXPECT_EQ(contentsOf(path + QStringLiteral(".unreadable-3")), third);

    // A file that cannot even be opened for reading goes the same way.
    ASSERT_TRUE(QFile::remove(path));
    // mkpath makes a folder where the settings file should be, with another folder in it.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    const auto key = platform::openSettingsKey(app);
    EXPECT_EQ(key->setAsidePath(), path + QStringLiteral(".unreadable-4"));
    EXPECT_EQ(key->setAsideReason(), QStringLiteral("Is a directory"));
    // The folder was renamed as it is, with what it holds.
    EXPECT_TRUE(QFileInfo(path + QStringLiteral(".unreadable-4/inside")).isDir());
    EXPECT_TRUE(key->writeText(QStringLiteral("Account"), QStringLiteral("login"), {}));
}

TEST(SettingsStore, AWriteThatCannotBeDoneIsRefusedAndChangesNothing)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    const auto key = platform::openSettingsKey(app);
    ASSERT_TRUE(
        key->writeText(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("old")));
    blockFolder(QFileInfo(path).absolutePath());

    // The key is still open on values it read earlier. A refused change must be undone in memory
    // too, or the key would show a login that is on no disk.
    EXPECT_FALSE(
        key->writeText(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("new")));
    EXPECT_FALSE(key->writeBinary(QStringLiteral("Account"), QStringLiteral("pass"), "x"));
    EXPECT_FALSE(key->remove(QStringLiteral("Account"), QStringLiteral("login")));
    EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("login")).text,
              QStringLiteral("old"));
    EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("pass")).kind,
              ValueKind::Missing);

    // Opened over the blocked folder, the store reads empty and refuses to write.
    const auto blocked = platform::openSettingsKey(app);
    EXPECT_EQ(blocked->read(QStringLiteral("Account"), QStringLiteral("login")).kind,
              ValueKind::Missing);
    EXPECT_FALSE(blocked->writeText(QStringLiteral("Account"), QStringLiteral("login"),
                                    QStringLiteral("x")));
    // The store must not clear the way for itself by removing the file that stands there.
    EXPECT_EQ(contentsOf(QFileInfo(path).absolutePath()), "not a folder");
}

TEST(SettingsStore, NamesThatCouldNotBeReadBackAreRefused)
{
    testsupport::ScratchHome home;
    const auto key = platform::openSettingsKey(app);
    const struct
    {
        QString section;
        QString name;
    } cases[] = {
        {QStringLiteral("Config"), QString()},
        {QStringLiteral("Config"), QStringLiteral(" lead")},
        {QStringLiteral("Config"), QStringLiteral("trail ")},
        {QStringLiteral("Config"), QStringLiteral("a=b")},
        {QStringLiteral("Config"), QStringLiteral("#c")},
        {QStringLiteral("Config"), QStringLiteral(";c")},
        {QStringLiteral("Config"), QStringLiteral("[d]")},
        {QStringLiteral("Config"), QStringLiteral("line\nbreak")},
        {QString(), QStringLiteral("name")},
        {QStringLiteral(" Config"), QStringLiteral("name")},
        {QStringLiteral("Con\nfig"), QStringLiteral("name")},
    };
    // Written out, these would be read back differently or not at all: blanks at the ends are
    // trimmed, "a=b" is split at its "=", "#c" and ";c" are comments, "[d]" is a header, and a
    // line break ends the line.
    for (const auto& c : cases) {
        EXPECT_FALSE(key->writeText(c.section, c.name, QStringLiteral("v")))
            << c.section.toStdString() << "/" << c.name.toStdString();
    }
    // The refusal comes before the file is touched.
    EXPECT_EQ(contentsOf(platform::settingsFilePath(app)), QByteArray());
    EXPECT_TRUE(platform::openSettingsKey(app)->setAsidePath().isEmpty());
}

TEST(SettingsStore, RemovingTakesOnlyThatValue)
{
    testsupport::ScratchHome home;
    {
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(
            key->writeText(QStringLiteral("Config"), QStringLiteral("proxy"), QStringLiteral("1")));
        ASSERT_TRUE(
            key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("0")));
        EXPECT_TRUE(key->remove(QStringLiteral("Config"), QStringLiteral("proxy")));
        // Removing a value that is no longer there, or from a section that does not exist, has
        // nothing left to do and counts as done.
        EXPECT_TRUE(key->remove(QStringLiteral("Config"), QStringLiteral("proxy")));
        EXPECT_TRUE(key->remove(QStringLiteral("Nowhere"), QStringLiteral("proxy")));
    }
    const auto key = platform::openSettingsKey(app);
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("proxy")).kind,
              ValueKind::Missing);
    EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("save")).text,
              QStringLiteral("0"));
}

// The settings file as a link into the user's own files, directly, through a second link and
// relatively: the last file is written in place, its mode and its folders' modes stay.
TEST(SettingsStore, ALinkedFileIsWrittenAtItsFinalTargetAndNoFolderOfTheUserIsChanged)
{
    struct Case
    {
        const char* name;
        QStringList links; // each link points to the next; the last points to the file
        // Whether a link holds a path from its own folder or a full one.
        bool relative;
    } cases[] = {
        {"one link", {}, false},
        {"two links", {QStringLiteral("dotfiles/link")}, false},
        {"relative links", {QStringLiteral("dotfiles/link")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchHome home;
        const QString path = platform::settingsFilePath(app);
        const QString file = home.path() + QStringLiteral("/dotfiles/vantelo.ini");
        putFile(file, "[Account]\nlogin=text:old\n");
        // 0644 for the file and 0755 for the folders differ from the store's own 0600 and 0700, so
        // a change of mode would show.
        ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::ReadOther));
        for (const QString& folder : {home.path(), home.path() + QStringLiteral("/dotfiles")})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        // The chain runs from the settings path through the links to the real file. With one entry
        // in links it has three places and needs two links; with none, two places and one link.
        QStringList chain = QStringList{path};
        for (const QString& link : c.links)
            chain << home.path() + QLatin1Char('/') + link;
        chain << file;
        for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
            // A relative link is read from the folder it lies in, so the path is worked out from
            // there and not from the current folder.
            const QString to =
                c.relative ? QDir(QFileInfo(chain[i]).absolutePath()).relativeFilePath(chain[i + 1])
                           : chain[i + 1];
            ASSERT_TRUE(QFile::link(to, chain[i])) << chain[i].toStdString();
        }

        const auto key = platform::openSettingsKey(app);
        EXPECT_EQ(key->read(QStringLiteral("Account"), QStringLiteral("login")).text,
                  QStringLiteral("old"));
        ASSERT_TRUE(key->writeText(QStringLiteral("Account"), QStringLiteral("login"),
                                   QStringLiteral("new")));
        // Replacing the settings path itself would have put a plain file where the first link was.
        for (qsizetype i = 0; i + 1 < chain.size(); ++i)
            EXPECT_TRUE(QFileInfo(chain[i]).isSymLink()) << chain[i].toStdString();
        EXPECT_EQ(contentsOf(file), "[Account]\nlogin=text:new\n");
        EXPECT_EQ(modeOf(file), 0644u);
        EXPECT_EQ(modeOf(home.path()), 0755u);
        // The store closes its own folder to 0700, but a folder reached through a link belongs to
        // the user.
        EXPECT_EQ(modeOf(home.path() + QStringLiteral("/dotfiles")), 0755u);
        EXPECT_EQ(platform::openSettingsKey(app)
                      ->read(QStringLiteral("Account"), QStringLiteral("login"))
                      .text,
                  QStringLiteral("new"));
        EXPECT_TRUE(QDir(home.path() + QStringLiteral("/dotfiles"))
                        .entryList({QStringLiteral("vantelo.ini.*")}, QDir::Files)
                        .isEmpty())
            << "no temporary file left";
    }
}

TEST(SettingsStore, ALinkToAFileStillToBeMadeMakesItAndACircleOfLinksIsRefused)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QString file = home.path() + QStringLiteral("/vantelo.ini");
    // QFile::link does not ask for its target to exist, so the link dangles until the store
    // creates the file.
    ASSERT_TRUE(QFile::link(file, path));
    {
        const auto key = platform::openSettingsKey(app);
        EXPECT_TRUE(key->setAsidePath().isEmpty());
        ASSERT_TRUE(
            key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("1")));
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        EXPECT_EQ(contentsOf(file), "[Config]\nsave=text:1\n");
        EXPECT_EQ(modeOf(file), 0600u) << "a file the program made is private";
    }

    // The file replaced by a link back to the settings file: a circle.
    ASSERT_TRUE(QFile::remove(file));
    // path leads to file and file back to path, so following them has no end and the system gives
    // up.
    ASSERT_TRUE(QFile::link(path, file));
    const auto key = platform::openSettingsKey(app);
    EXPECT_EQ(key->unreadableReason(), QStringLiteral("Too many levels of symbolic links"));
    // The links are left where they are: the store reports the reason instead of moving anything
    // away.
    EXPECT_TRUE(key->setAsidePath().isEmpty());
    EXPECT_FALSE(
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("0")));
    EXPECT_TRUE(key->lastError().contains(QStringLiteral("Too many levels of symbolic links")));
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(QFileInfo(file).isSymLink());
}

// A value copied into several sections of one name goes from all of them; the values around
// each copy that counts are still found and written where they stand.
TEST(SettingsStore, RemovingACopiedValueLeavesTheValuesAroundItsCopies)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    // x stands in the three parts once, twice and once. The last a is in the third part with 3,
    // the one b in the second with 2, and the last c is 3b.
    putFile(path, "[Config]\nx=text:1\na=text:1\n"
                  "[config]\nx=text:2\nx=text:2b\nb=text:2\n"
                  "[Config]\na=text:3\nx=text:3\nc=text:3\nc=text:3b\n");
    const auto key = platform::openSettingsKey(app);
    ASSERT_TRUE(key->remove(QStringLiteral("Config"), QStringLiteral("x")));
    // Reads through the same key that did the removal, so a position that was not moved up after
    // the lines went would give a wrong value here.
    const auto text = [&](const char* name) {
        return key->read(QStringLiteral("Config"), QLatin1String(name)).text;
    };
    EXPECT_EQ(text("a"), QStringLiteral("3"));
    EXPECT_EQ(text("b"), QStringLiteral("2"));
    EXPECT_EQ(text("c"), QStringLiteral("3b"));
    ASSERT_TRUE(key->writeAll({
        {QStringLiteral("Config"), QStringLiteral("a"),
         platform::StoredValue{ValueKind::Text, QStringLiteral("A"), {}}},
        {QStringLiteral("Config"), QStringLiteral("b"),
         platform::StoredValue{ValueKind::Text, QStringLiteral("B"), {}}},
        {QStringLiteral("Config"), QStringLiteral("c"),
         platform::StoredValue{ValueKind::Text, QStringLiteral("C"), {}}},
    }));
    // The first a and the first c keep their old values; a write goes to the last copy just as
    // before the removal.
    EXPECT_EQ(contentsOf(path), "[Config]\na=text:1\n"
                                "[config]\nb=text:B\n"
                                "[Config]\na=text:A\nc=text:3\nc=text:C\n");
}

TEST(SettingsStore, AWriteReplacesTheFileWholeAndKeepsItPrivate)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    const auto key = platform::openSettingsKey(app);
    ASSERT_TRUE(
        key->writeText(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("old")));
    // Opened up to 0644 by hand, so that 0600 at the end comes from the save and not from when the
    // file was made.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));

    // A reader that has the file open keeps seeing the whole old file.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_TRUE(
        key->writeText(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("new")));
    // The open handle still belongs to the old file, because the save puts a new one in its place.
    // Written in place, the reader could see a mix or the new text.
    EXPECT_EQ(reader.readAll(), "[Account]\nlogin=text:old\n");
    EXPECT_EQ(contentsOf(path), "[Account]\nlogin=text:new\n");
    EXPECT_EQ(modeOf(path), 0600u);
}

// Saves `text` under a file size limit that the save crosses: the process dies of SIGXFSZ in
// the middle of writing, as abruptly as in a crash.
[[noreturn]] void saveCutShortAt(rlim_t bytes, const QString& text)
{
    // Opened before the limit is set, so that the save is the first thing the limit can stop.
    const auto key = platform::openSettingsKey(app);
    rlimit limit{};
    limit.rlim_cur = bytes;
    limit.rlim_max = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    key->writeText(QStringLiteral("Config"), QStringLiteral("v"), text);
    // Reached only if the save got through; the exit code 0 then fails the caller, which waits for
    // a signal. _Exit skips exit handlers and destructors, so the child does not clean up the home
    // it shares with the test.
    std::_Exit(0);
}

TEST(SettingsStore, ASaveCutShortLeavesTheOldFileWhole)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    const QString old = QStringLiteral("old value");
    // With 100000 characters the new file is larger than the highest limit tried, 99999 bytes, so
    // the save is cut short in each round.
    const QString fresh(100000, QLatin1Char('n'));
    ASSERT_TRUE(platform::openSettingsKey(app)->writeText(QStringLiteral("Config"),
                                                          QStringLiteral("v"), old));

    // Forked, the saving process shares this test's home.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const rlim_t bytes : {1, 4096, 65536, 99999}) {
        EXPECT_EXIT(saveCutShortAt(bytes, fresh), ::testing::KilledBySignal(SIGXFSZ), "");
        // The child died, so the check needs a fresh key in this process. Whatever the child had
        // written by then must not be in the settings file.
        const auto key = platform::openSettingsKey(app);
        ASSERT_TRUE(key->setAsidePath().isEmpty()) << bytes;
        EXPECT_EQ(key->read(QStringLiteral("Config"), QStringLiteral("v")).text, old) << bytes;
        EXPECT_EQ(modeOf(path), 0600u);
    }
    const auto key = platform::openSettingsKey(app);
    // The same text without a limit, to show that the limit was what stopped the earlier saves.
    ASSERT_TRUE(key->writeText(QStringLiteral("Config"), QStringLiteral("v"), fresh));
    EXPECT_EQ(
        platform::openSettingsKey(app)->read(QStringLiteral("Config"), QStringLiteral("v")).text,
        fresh);
}

TEST(SettingsStore, AKeyKnowsWhetherTheFileChangedSinceItReadOrWroteIt)
{
    testsupport::ScratchHome home;
    const QString path = platform::settingsFilePath(app);
    putFile(path, "[Config]\nsave=text:1\n");
    const auto key = platform::openSettingsKey(app);
    EXPECT_TRUE(key->unchangedOnDisk());
    ASSERT_TRUE(
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("0")));
    EXPECT_TRUE(key->unchangedOnDisk()) << "its own write";

    // Another writer replaces the file.
    ASSERT_TRUE(platform::openSettingsKey(app)->writeText(
        QStringLiteral("Config"), QStringLiteral("proxy"), QStringLiteral("1")));
    // key still holds what it wrote itself and learns of the change by looking at the file.
    EXPECT_FALSE(key->unchangedOnDisk());

    // An editor writes it in place with the same size: only its time tells. The file is made
    // older first, as it is when a hand edits it later than the program read it.
    ASSERT_EQ(contentsOf(path), "[Config]\nsave=text:0\nproxy=text:1\n");
    // The first entry is the access time, which is left alone; the second sets the time of last
    // change to ten seconds ago.
    const timespec earlier[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), earlier, 0), 0);
    // Opened after the time was set back, so it remembers the older time.
    const auto sameSize = platform::openSettingsKey(app);
    ASSERT_TRUE(sameSize->unchangedOnDisk());
    // Both texts are 34 bytes long; the digits are swapped. The new time is about ten seconds
    // later than the one remembered, so even a coarse clock shows it.
    putFile(path, "[Config]\nsave=text:1\nproxy=text:0\n");
    EXPECT_FALSE(sameSize->unchangedOnDisk());

    // And with another size.
    const auto again = platform::openSettingsKey(app);
    ASSERT_TRUE(again->unchangedOnDisk());
    putFile(path, "[Config]\nsave=text:1\nproxy=text:0\n\n");
    EXPECT_FALSE(again->unchangedOnDisk());
    ASSERT_TRUE(QFile::remove(path));
    // A file that is gone counts as changed.
    EXPECT_FALSE(again->unchangedOnDisk());
}

} // namespace settings_store_test
