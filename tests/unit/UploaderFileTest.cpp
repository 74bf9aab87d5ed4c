// Uploader files: imported on the Account tab, sealed in the settings, and the picture taken
// through the program to servers of other kinds (tests/support/foreign_upload_server.py) and
// to our own service, each answering as its file expects.
#include "upload/UploaderFile.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"
#include "support/RealImageService.h"
#include "support/TestSupport.h"
#include "upload/PasswordDigest.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;
using testsupport::RealImageService;

namespace uploader_file_test {

// Sent as the Authorization header by the token case and then searched for in the raw settings
// file and in the label. It is long and distinctive, so a hit there can only be the token itself.
// The refusal test sends another value to the same path and expects to be turned down.
const QString token = QStringLiteral("zl-secret-token-0123456789");

// Runs the Python upload server for as long as the object lives. The port is not chosen here: the
// script prints it as its first line of output, and port() stays 0 if no number arrives, so a test
// checks port() before using base().
class ForeignServer
{
public:
    ForeignServer()
    {
        // The script's error output goes to the test's own, where its tracebacks can be read,
        // while standard output stays readable here for the port line.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            QStringLiteral("python3"),
            {testsupport::sourceDir() + QStringLiteral("/tests/support/foreign_upload_server.py")});
        // Output may arrive in pieces, so the pieces are gathered until a newline closes the line.
        // Parsing earlier could take "80" for a port such as 8012. The wait is bounded at 15000
        // ms.
        testsupport::waitFor(
            [&] {
                process_.waitForReadyRead(50);
                line_ += process_.readAllStandardOutput();
                return line_.endsWith('\n');
            },
            15000);
        // toInt gives 0 for an empty or non-numeric line, which is the value the tests' ASSERT_GT
        // on the port catches.
        port_ = line_.trimmed().toInt();
    }
    ~ForeignServer() { testsupport::stopService(process_); }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    int port() const { return port_; }
    // Ends with a slash, so paths are appended without a leading one: base() + "api/upload".
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    // Fetches the server's log of what it received, oldest first, since the tests read the newest
    // with last(). Reading the log must not add to it, as the tests compare its size before and
    // after. An answer that is not a JSON array comes back as an empty array.
    QJsonArray requests() const
    {
        return QJsonDocument::fromJson(testsupport::answerBody(testsupport::plainGet(
                                           port_, QStringLiteral("_requests"))))
            .array();
    }

private:
    QProcess process_;
    QByteArray line_;
    int port_ = 0;
};

// A program window with its own home folder, plus helpers that write uploader files there and
// bring them in as a user would. The tests call fixture.start() before touching the form, while
// the folder can be used earlier.
class UploaderHome
{
public:
    // The built-in service is pointed at port 1, where no server is expected. An upload that goes
    // there instead of to the imported uploader therefore fails with a message naming this
    // address.
    UploaderHome()
        : address(QStringLiteral("http://127.0.0.1:1/"),
                  fixture.home().path() + QStringLiteral("/probe"))
    {
    }
    // Opening with WriteOnly empties an existing file, so cases can reuse one name without remains
    // of a longer predecessor. The QFile closes on return, so the text is on disk before the path
    // is used.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = fixture.home().path() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    // Serialises the object and hands the bytes to the overload above. Texts that are deliberately
    // not valid JSON go to that overload directly.
    QString write(const QString& name, const QJsonObject& o)
    {
        return write(name, QJsonDocument(o).toJson());
    }
    QString picture()
    {
        // A small picture of one colour. The file name tmp.png matters: it is what the tests
        // expect as the part's file name and as the value of {filename}.
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 90));
        const QString path = fixture.home().path() + QStringLiteral("/tmp.png");
        image.save(path, "PNG");
        return path;
    }
    // A file that cannot be opened gives an empty array, the same as an empty file.
    static QByteArray bytesOf(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads the file from disk rather than through the settings store, so the tests see what is
    // really written there.
    QByteArray settingsBytes() const { return bytesOf(fixture.settingsFile()); }
    // Imports through the window and applies; the message box's text, if one opened.
    QString import(const QString& path)
    {
        // An empty result means that both steps, the import and the apply, went through without a
        // message.
        TMainForm& f = fixture.form();
        QString told = messageBoxDuring([&] { f.ImportUploaderFile(path); });
        // Button5 applies the import, and is clicked only if the import itself raised no message.
        // A refused file is thus not applied, and its reason is what the caller gets.
        if (told.isEmpty())
            told = messageBoxDuring([&] { f.Button5->click(); });
        return told;
    }

    // Must stay declared before address: members are initialised in the order of declaration, and
    // address is built from fixture.home().
    MainFormFixture fixture;
    testsupport::ServiceAddressForTest address;
};

// Finds the first form field of that name in a logged request. If there is none, the empty object
// makes later lookups yield empty strings, so the comparison fails instead of the test crashing.
QJsonObject fieldOf(const QJsonObject& request, const QString& name)
{
    for (const QJsonValue& v : request.value(QStringLiteral("fields")).toArray()) {
        if (v.toObject().value(QStringLiteral("name")).toString() == name)
            return v.toObject();
    }
    return {};
}

// The log is JSON, which cannot hold raw bytes, so field contents travel as hex: "706e67" becomes
// "png".
QByteArray bytesOfField(const QJsonObject& field)
{
    return QByteArray::fromHex(field.value(QStringLiteral("hex")).toString().toLatin1());
}

// Each case goes the whole way: import, label, stored settings, upload, then what the receiving
// server recorded. The cases share one window, so each import also has to replace the one before
// it.
TEST(UploaderFile, RealWorldShapesThroughTheProgram)
{
    ForeignServer foreign;
    ASSERT_GT(foreign.port(), 0);
    RealImageService ours;
    ASSERT_TRUE(ours.isRunning());
    // The account whose login and password digest the first case carries in its Arguments.
    ours.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    const QString fb = foreign.base();
    // The file as imported, followed by what must come of it. urlStart is a prefix because the
    // server chooses the rest of the address.
    const struct
    {
        const char* name;
        QJsonObject file;
        QString urlStart;      // where the delivered address begins
        QString deletionStart; // empty: no deletion address
        // The form field that carries the picture. The value "screen" also marks the case that
        // goes to our own service, whose records are read in another way.
        QString fileField;
    } cases[] = {
        {"our service's own",
         QJsonObject{{"Version", "14.0.0"},
                     {"Name", "Vantelo"},
                     {"DestinationType", "ImageUploader"},
                     {"RequestMethod", "POST"},
                     {"RequestURL", ours.baseUrl() + QStringLiteral("upload/upload.php")},
                     {"Body", "MultipartFormData"},
                     {"Arguments", QJsonObject{{"comment", "{input}"},
                                               {"login", "ann"},
                                               {"pass", PasswordDigest(QStringLiteral("pw"))}}},
                     {"FileFormName", "screen"},
                     {"URL", "{response}"}},
         ours.baseUrl() + QStringLiteral("i/"), QString(), QStringLiteral("screen")},
        {"token header, file field, JSON address",
         QJsonObject{{"Version", "14.1.0"},
                     {"Name", "Token upload"},
                     {"DestinationType", "ImageUploader, FileUploader"},
                     {"RequestMethod", "POST"},
                     {"RequestURL", fb + QStringLiteral("api/upload")},
                     {"Headers", QJsonObject{{"Authorization", token}}},
                     {"Body", "MultipartFormData"},
                     {"FileFormName", "file"},
                     {"URL", "{json:files[0].url}"}},
         fb + QStringLiteral("u/"), QString(), QStringLiteral("file")},
        {"a page read by patterns",
         QJsonObject{{"Name", "Pictures"},
                     {"RequestURL", fb + QStringLiteral("regex/upload.php")},
                     {"Body", "MultipartFormData"},
                     {"FileFormName", "fileToUpload"},
                     {"URL", "{regex:href=\"([^\"]+/r/[^\"]+)\"|1}"},
                     {"DeletionURL", "{regex:href=\"([^\"]+/del/[^\"]+)\"|1}"}},
         fb + QStringLiteral("r/"), fb + QStringLiteral("del/"), QStringLiteral("fileToUpload")},
        {"an error message and a deletion address",
         QJsonObject{{"Name", "Keyed"},
                     {"RequestMethod", "POST"},
                     {"RequestURL", fb + QStringLiteral("err/upload")},
                     {"Parameters", QJsonObject{{"format", "json"}}},
                     {"Body", "MultipartFormData"},
                     {"Arguments", QJsonObject{{"key", "right-key"}, {"title", "{filename}"}}},
                     {"FileFormName", "image"},
                     {"URL", "{json:data.link}"},
                     {"DeletionURL", fb + QStringLiteral("del/{json:data.deletehash}")},
                     {"ErrorMessage", "{json:message}"}},
         fb + QStringLiteral("e/"), fb + QStringLiteral("del/"), QStringLiteral("image")},
    };
    UploaderHome home;
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.fixture.form();
    const QString picture = home.picture();
    const QByteArray bytes = UploaderHome::bytesOf(picture);
    // The server's log grows over all the cases, so the expected size is a running total. The case
    // for our own service leaves the loop body before it is raised.
    int foreignRequests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.write(QStringLiteral("shape.sxcu"), c.file);
        EXPECT_EQ(home.import(path), QString());
        const QString name = c.file.value(QStringLiteral("Name")).toString();
        const QString host =
            QUrl(c.file.value(QStringLiteral("RequestURL")).toString()).host() +
            QStringLiteral(":%1").arg(
                QUrl(c.file.value(QStringLiteral("RequestURL")).toString()).port());
        EXPECT_EQ(f.Label13->text(), QStringLiteral("Uploads go to %1 (%2)").arg(name, host));
        // Sealed in the settings: no token, no digest in clear.
        EXPECT_FALSE(home.settingsBytes().contains(token.toUtf8()));
        // The address of the upload is sealed too, not just the token. Both strings belong to the
        // token case; in the cases after it they would betray remains of the earlier import.
        EXPECT_FALSE(home.settingsBytes().contains("api/upload"));
        // The value is stored as binary, not as readable text.
        EXPECT_EQ(platform::openSettingsKey(QStringLiteral("Vantelo"))
                      ->read(QStringLiteral("Account"), QStringLiteral("uploader"))
                      .kind,
                  platform::ValueKind::Binary);

        bool delivered = false;
        // An empty text means that no message box opened during the upload. The result is carried
        // out of the lambda through delivered.
        EXPECT_EQ(messageBoxDuring([&] {
                      delivered = f.UploadImg(picture, QStringLiteral("my comment"), false);
                  }),
                  QString());
        EXPECT_TRUE(delivered);
        EXPECT_TRUE(f.LatestUrl.startsWith(c.urlStart)) << f.LatestUrl.toStdString();
        // The patterns capture an address out of an href attribute, and the capture has to end
        // before the closing quote.
        EXPECT_FALSE(f.LatestUrl.contains(QLatin1Char('"')));
        // The delete action is offered only when the imported file gives a deletion address.
        EXPECT_EQ(f.DeleteLatest1->isVisible(), !c.deletionStart.isEmpty());
        EXPECT_TRUE(f.LatestDeletionUrl.startsWith(c.deletionStart))
            << f.LatestDeletionUrl.toStdString();
        if (c.fileField == QLatin1String("screen")) {
            // This case runs once, so one upload is expected. The assertion also guards last()
            // below, which must not be called on an empty array.
            ASSERT_EQ(ours.uploads().size(), 1);
            const QJsonObject stored = ours.uploads().last().toObject();
            EXPECT_EQ(stored.value(QStringLiteral("login")).toString(), QStringLiteral("ann"));
            // The service's record holds the comment as hex, so it is decoded before comparing.
            EXPECT_EQ(
                QByteArray::fromHex(stored.value(QStringLiteral("comment")).toString().toLatin1()),
                "my comment");
            EXPECT_TRUE(ours.picture(stored.value(QStringLiteral("name")).toString()) == bytes);
            continue;
        }
        const QJsonArray requests = foreign.requests();
        // Exactly one request per case: a retry or a probe sent beforehand would show up here.
        // Stopping on a mismatch keeps last() off an empty array.
        ASSERT_EQ(requests.size(), ++foreignRequests);
        const QJsonObject request = requests.last().toObject();
        const QJsonObject picturePart = fieldOf(request, c.fileField);
        EXPECT_EQ(picturePart.value(QStringLiteral("filename")).toString(),
                  QStringLiteral("tmp.png"))
            << "only the file's name, not its folders";
        EXPECT_EQ(picturePart.value(QStringLiteral("content_type")).toString(),
                  QStringLiteral("image/png"));
        // Compared as a plain condition, so a failure does not print the whole picture.
        EXPECT_TRUE(bytesOfField(picturePart) == bytes);
        const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
        if (c.file.contains(QStringLiteral("Headers"))) {
            EXPECT_EQ(headers.value(QStringLiteral("Authorization")).toString(), token);
        }
        // Parameters belong in the query of the address, whereas Arguments are form fields. The
        // case with Parameters is also the one with a title argument, so {filename} is checked
        // here to have become "tmp.png".
        if (c.file.contains(QStringLiteral("Parameters"))) {
            EXPECT_TRUE(request.value(QStringLiteral("path"))
                            .toString()
                            .endsWith(QStringLiteral("?format=json")))
                << request.value(QStringLiteral("path")).toString().toStdString();
            EXPECT_EQ(bytesOfField(fieldOf(request, QStringLiteral("title"))), "tmp.png");
        }
    }

    // Back to the Vantelo service: the next upload goes there again.
    EXPECT_TRUE(f.Button8->isEnabled());
    // Button8 chooses the built-in service on the form; the click on Button5 after it is what
    // applies the choice.
    f.Button8->click();
    EXPECT_EQ(messageBoxDuring([&] { f.Button5->click(); }), QString());
    EXPECT_TRUE(f.Label13->text().startsWith(QStringLiteral("Uploads go to the Vantelo service")));
    // Going back removes the stored value altogether instead of leaving an empty one.
    EXPECT_EQ(platform::openSettingsKey(QStringLiteral("Vantelo"))
                  ->read(QStringLiteral("Account"), QStringLiteral("uploader"))
                  .kind,
              platform::ValueKind::Missing);
    // The message names the address set in UploaderHome, which shows where the picture was sent.
    // The unchanged request count below shows the same from the other side.
    EXPECT_EQ(messageBoxDuring([&] { f.UploadImg(picture, QString(), false); }),
              QStringLiteral("Can't connect to http://127.0.0.1:1/"));
    EXPECT_EQ(foreign.requests().size(), foreignRequests);
}

// The files here are valid and import without a message; things go wrong only once the server has
// answered. Each case checks the text told, the keeping of the picture and that the request was
// really made.
TEST(UploaderFile, RefusalsOfTheServerAreToldAndThePictureKept)
{
    ForeignServer foreign;
    ASSERT_GT(foreign.port(), 0);
    UploaderHome home;
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.fixture.form();
    const QString fb = foreign.base();
    // The first case fills ErrorMessage from the server's JSON. The second has no ErrorMessage and
    // falls back to the general text, which names the server's base address without the path. In
    // the third an answer comes, but the URL pattern finds nothing in it.
    const struct
    {
        const char* name;
        QJsonObject file;
        QString message;
    } cases[] = {
        {"its error message",
         QJsonObject{{"Name", "Keyed"},
                     {"RequestURL", fb + QStringLiteral("err/upload")},
                     {"Body", "MultipartFormData"},
                     {"Arguments", QJsonObject{{"key", "wrong"}}},
                     {"FileFormName", "image"},
                     {"URL", "{json:data.link}"},
                     {"ErrorMessage", "{json:message}"}},
         QStringLiteral("Keyed (127.0.0.1:%1) refused the picture:\nKey not valid")
             .arg(foreign.port())},
        {"no error message: as any failed post",
         QJsonObject{{"Name", "Token upload"},
                     {"RequestURL", fb + QStringLiteral("api/upload")},
                     {"Headers", QJsonObject{{"Authorization", "an old token"}}},
                     {"Body", "MultipartFormData"},
                     {"FileFormName", "file"},
                     {"URL", "{json:files[0].url}"}},
         QStringLiteral("Can't connect to ") + fb},
        {"an answer without the address",
         QJsonObject{{"Name", "Pictures"},
                     {"RequestURL", fb + QStringLiteral("regex/upload.php")},
                     {"Body", "MultipartFormData"},
                     {"FileFormName", "wrongField"},
                     {"URL", "{regex:href=\"([^\"]+/r/[^\"]+)\"|1}"}},
         QStringLiteral("The answer from Pictures (127.0.0.1:%1) holds no address of the picture.")
             .arg(foreign.port())},
    };
    const QString picture = home.picture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(home.import(home.write(QStringLiteral("s.sxcu"), c.file)), QString());
        // Taken anew for each case, after the import, so the check below counts just the upload.
        const qsizetype before = foreign.requests().size();
        int kept = 0;
        // Starts as true, so the false expected below has to come from UploadImg.
        bool delivered = true;
        const QString told = messageBoxDuring([&] {
            // The last argument is called when the picture could not be delivered, and its text
            // becomes the final line of the message. Counting the calls shows that the picture is
            // kept once, not once per error path.
            delivered = f.UploadImg(picture, QString(), false, [&] {
                ++kept;
                return QStringLiteral("The picture is kept.");
            });
        });
        EXPECT_FALSE(delivered);
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(told, c.message + QStringLiteral("\nThe picture is kept."));
        EXPECT_EQ(foreign.requests().size(), before + 1) << "the picture went out";
    }
}

// A good uploader is applied first, so there is something to lose. Every refused file must then
// leave the label, the settings file and the apply button as they were.
TEST(UploaderFile, FilesThatCannotBeUsedAreRefusedWithTheirReasonAndChangeNothing)
{
    UploaderHome home;
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.fixture.form();
    // The base of most cases below: they change one key of it, so the reason given can come only
    // from that key.
    const QJsonObject good{{"Name", "Good"},
                           {"RequestURL", "https://shots.example.org/api/upload"},
                           {"Headers", QJsonObject{{"Authorization", token}}},
                           {"Body", "MultipartFormData"},
                           {"FileFormName", "file"},
                           {"URL", "{json:files[0].url}"}};
    ASSERT_EQ(home.import(home.write(QStringLiteral("good.sxcu"), good)), QString());
    // The whole file is remembered and compared byte for byte after each refusal.
    const QByteArray stored = home.settingsBytes();
    const QString shown = f.Label13->text();
    // An address without a port is shown by its host alone.
    EXPECT_EQ(shown, QStringLiteral("Uploads go to Good (shots.example.org)"));
    EXPECT_FALSE(shown.contains(token));

    // Gives the good file's text with one key replaced or added, or removed when the value is
    // Undefined. It works on a copy, so no case affects the next.
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = good;
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), value);
        return QJsonDocument(o).toJson();
    };
    // The oversized text is 70 * 1024 = 71680 spaces, above the limit of 65536 bytes. It is not
    // JSON either, so the reason expected for it shows that the size is checked before the text is
    // parsed.
    const struct
    {
        const char* name;
        QByteArray text; // null: no such file
        QString reason;
    } cases[] = {
        {"no such file", QByteArray(), QStringLiteral("No such file or directory")},
        {"not JSON", "Name=Good", QStringLiteral("it is not JSON")},
        {"a list", "[1, 2]", QStringLiteral("it is not a JSON object")},
        {"too large", QByteArray(70 * 1024, ' '), QStringLiteral("it is larger than 64 KiB")},
        {"PUT", with("RequestMethod", QStringLiteral("PUT")),
         QStringLiteral("it asks for the method \"PUT\"; Vantelo posts only")},
        {"a binary body", with("Body", QStringLiteral("Binary")),
         QStringLiteral("it asks for a body of the kind \"Binary\"; Vantelo sends only "
                        "MultipartFormData")},
        {"no file field", with("FileFormName", QJsonValue::Undefined),
         QStringLiteral("it names no FileFormName for the picture")},
        {"not a web address", with("RequestURL", QStringLiteral("ftp://shots.example.org/")),
         QStringLiteral("its RequestURL \"ftp://shots.example.org/\" is no http:// or https:// "
                        "address")},
        {"a header asking for input", with("Headers", QJsonObject{{"X-Title", "{input}"}}),
         QStringLiteral("its header \"X-Title\" asks for {input}, which Vantelo does not fill in")},
        {"a header with a line break", with("Headers", QJsonObject{{"X-A", "a\r\nX-B: b"}}),
         QStringLiteral("its header \"X-A\" holds a line break")},
        {"a template it does not read", with("URL", QStringLiteral("{xml:/a/b}")),
         QStringLiteral("its URL asks for {xml}, which Vantelo does not read")},
        {"an argument asking for a prompt",
         with("Arguments", QJsonObject{{"name", "{prompt:Name?}"}}),
         QStringLiteral("its argument \"name\" asks for {prompt}, which Vantelo does not fill in")},
        {"the older form", with("URL", QStringLiteral("$json:files[0].url$")),
         QStringLiteral("its URL is written in the older \"$json:...$\" form; the form "
                        "\"{json:...}\" is read")},
        {"a number for a header", with("Headers", QJsonObject{{"X-N", 3}}),
         QStringLiteral("its Headers \"X-N\" is no text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null text means that nothing is written and the path leads nowhere. bad.sxcu is
        // rewritten for each of the other cases.
        const QString path = c.text.isNull()
                                 ? home.fixture.home().path() + QStringLiteral("/none.sxcu")
                                 : home.write(QStringLiteral("bad.sxcu"), c.text);
        // Calls the import directly, not through home.import(), so that Button5 is left unclicked
        // and its state can be checked.
        const QString told = messageBoxDuring([&] { f.ImportUploaderFile(path); });
        // Only the start is compared, so a message may go on after the reason.
        EXPECT_TRUE(told.startsWith(
            QStringLiteral("The uploader file \"%1\" was not imported: %2").arg(path, c.reason)))
            << told.toStdString();
        EXPECT_FALSE(f.Button5->isEnabled()) << "nothing to apply";
        EXPECT_EQ(f.Label13->text(), shown);
        EXPECT_EQ(home.settingsBytes(), stored);
    }
}

// Checks the template functions on their own, without window or server.
TEST(UploaderFile, TemplatesOfTheAnswer)
{
    const QByteArray json = R"({"files":[{"url":"https://z/u/a.png"}],"data":{"n":3,"ok":true}})";
    // Values that cannot be found expand to nothing: a missing path, an index past the end, a
    // reply that is not JSON, a broken pattern. Numbers and booleans become text, so data.n and
    // data.ok give "3/true". A "|1" after a pattern picks its first group: "id=12345" with
    // id=(\d{3}) gives "123". {response} keeps its white space, and braces with an unknown name
    // stay as written.
    const struct
    {
        const char* text;
        QByteArray reply;
        const char* expanded;
    } cases[] = {
        {"{json:files[0].url}", json, "https://z/u/a.png"},
        {"{json:$.files[0].url}", json, "https://z/u/a.png"},
        {"{json:data.n}/{json:data.ok}", json, "3/true"},
        {"{json:files[1].url}", json, ""},
        {"{json:nothing.here}", json, ""},
        {"{json:files[0].url}", "not json", ""},
        {"[{json:[0]}]", "[\"x\"]", "[x]"},
        {"{response}", " http://a/b\n", " http://a/b\n"},
        {"{regex:https?://\\S+}", "see http://a/b.png now", "http://a/b.png"},
        {"{regex:id=(\\d{3})|1}", "id=12345", "123"},
        {"{regex:(}", "anything", ""},
        {"https://x/{filename}", "", "https://x/tmp.png"},
        {"plain {text} stays", "", "plain {text} stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            expandReplyTemplate(QString::fromUtf8(c.text), c.reply, QStringLiteral("tmp.png")),
            QString::fromUtf8(c.expanded))
            << c.text;
    // Arguments are filled in before sending, so they know {input}, the comment given with the
    // upload, next to {filename}.
    EXPECT_EQ(argumentValue(QStringLiteral("{input} - {filename}"), QStringLiteral("c"),
                            QStringLiteral("tmp.png")),
              QStringLiteral("c - tmp.png"));
}

// curl with a cookie jar, as a browser signs in; the whole answer, head included.
QString browse(const QString& jar, const QStringList& words)
{
    // The same jar is read with -b and written with -c, so a session started by one call carries
    // over to the next. Redirects are not followed, which lets a test see the 303 itself, and -i
    // puts the status line first, where startsWith can check it.
    return testsupport::run(QStringLiteral("curl"),
                            QStringList{QStringLiteral("-s"), QStringLiteral("-i"),
                                        QStringLiteral("--max-time"), QStringLiteral("20"),
                                        QStringLiteral("-b"), jar, QStringLiteral("-c"), jar} +
                                words);
}

QString csrfOf(const QString& page)
{
    // Takes the first csrf field on the page and relies on name standing directly before value.
    // Without a match the result is empty.
    return QRegularExpression(QStringLiteral("name=\"csrf\" value=\"([^\"]+)\""))
        .match(page)
        .captured(1);
}

// Follows the file from the user page to an upload: sign in, ask for the file, read it, import it,
// send a picture. Each step needs what the one before it returned.
TEST(UploaderFile, TheServicesOwnFileForItsSignedInUser)
{
    RealImageService ours;
    ASSERT_TRUE(ours.isRunning());
    ours.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    UploaderHome home;
    const QString jar = home.fixture.home().path() + QStringLiteral("/cookies");
    const QString page = ours.baseUrl() + QStringLiteral("user/ann");

    // Signed in as a browser does.
    const QString signIn = csrfOf(browse(jar, {page}));
    ASSERT_FALSE(signIn.isEmpty());
    // The --data-urlencode options make curl send a POST. Success is answered with a redirect,
    // hence the 303.
    const QString signedIn =
        browse(jar, {QStringLiteral("--data-urlencode"), QStringLiteral("action=sign_in"),
                     QStringLiteral("--data-urlencode"), QStringLiteral("password=pw"),
                     QStringLiteral("--data-urlencode"), QStringLiteral("csrf=") + signIn, page});
    ASSERT_TRUE(signedIn.startsWith(QStringLiteral("HTTP/1.1 303"))) << signedIn.toStdString();
    const QString owners = browse(jar, {page});
    ASSERT_TRUE(owners.contains(QStringLiteral("value=\"uploader_file\""))) << owners.toStdString();
    // Read again from the page as the signed-in user gets it, and used for both requests below.
    const QString session = csrfOf(owners);

    // The password is sent again although the session is signed in, because the file lets its
    // holder upload as this user.
    const auto ask = [&](const QString& password) {
        return browse(
            jar, {QStringLiteral("--data-urlencode"), QStringLiteral("action=uploader_file"),
                  QStringLiteral("--data-urlencode"), QStringLiteral("password=") + password,
                  QStringLiteral("--data-urlencode"), QStringLiteral("csrf=") + session, page});
    };
    // A valid session with a wrong password must be refused, and the refusal must not contain the
    // upload address.
    const QString refused = ask(QStringLiteral("wrong"));
    EXPECT_TRUE(refused.startsWith(QStringLiteral("HTTP/1.1 403")))
        << refused.left(300).toStdString();
    EXPECT_FALSE(refused.contains(QStringLiteral("upload/upload.php")));
    // Uses the same csrf value as the refused request, so one wrong password must not use it up.
    const QString answer = ask(QStringLiteral("pw"));
    ASSERT_TRUE(answer.startsWith(QStringLiteral("HTTP/1.1 200")))
        << answer.left(600).toStdString();
    EXPECT_TRUE(answer.contains(
        QStringLiteral("Content-Disposition: attachment; filename=\"vantelo-ann.sxcu\"")));
    // The first blank line ends the head; the 4 skips its "\r\n\r\n", leaving the file's text.
    const QString json = answer.mid(answer.indexOf(QStringLiteral("\r\n\r\n")) + 4);
    // Read directly before the window is involved, so a file the reader rejects is told apart from
    // a failure of the import.
    EXPECT_TRUE(readUploaderFile(json.toUtf8()).file.has_value()) << json.toStdString();

    // The program's import takes it, and uploads as ann.
    ASSERT_TRUE(home.fixture.start());
    TMainForm& f = home.fixture.form();
    // The bytes are written as the service sent them, not serialised anew, so the import sees the
    // real download.
    EXPECT_EQ(home.import(home.write(QStringLiteral("vantelo-ann.sxcu"), json.toUtf8())),
              QString());
    // The service puts its own host and port into the name, and the label adds them again in
    // brackets. One arg() call fills both places marked %1.
    EXPECT_EQ(f.Label13->text(),
              QStringLiteral("Uploads go to Vantelo 127.0.0.1:%1 (127.0.0.1:%1)").arg(ours.port()));
    const QString picture = home.picture();
    bool delivered = false;
    EXPECT_EQ(messageBoxDuring(
                  [&] { delivered = f.UploadImg(picture, QStringLiteral("via the file"), false); }),
              QString());
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(f.LatestUrl.startsWith(ours.baseUrl() + QStringLiteral("i/")))
        << f.LatestUrl.toStdString();
    ASSERT_EQ(ours.uploads().size(), 1);
    // No login was entered in the window, so "ann" can only come from the imported file.
    const QJsonObject stored = ours.uploads().last().toObject();
    EXPECT_EQ(stored.value(QStringLiteral("login")).toString(), QStringLiteral("ann"));
    EXPECT_EQ(QByteArray::fromHex(stored.value(QStringLiteral("comment")).toString().toLatin1()),
              "via the file");
}

} // namespace uploader_file_test
