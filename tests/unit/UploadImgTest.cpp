// UploadImg and the account check on the main window, against the project's local image
// service and its proxy over 127.0.0.1.
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/PasswordEncoding.h"
#include "settings/StoredSettings.h"
#include "shell/TCoolTrayIcon.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"
#include "upload/HttpClient.h"
#include "upload/PasswordDigest.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;

namespace upload_img_test {

// The main window of a test home, pointed at a service of its own.
class UploadHome
{
public:
    // `baseUrl` names another address for the program than the service's.
    explicit UploadHome(const QString& proxyAuth = {}, const QString& baseUrl = {})
        : service(proxyAuth), address(baseUrl.isEmpty() ? service.baseUrl() : baseUrl,
                                      fixture.home().path() + QStringLiteral("/probe")),
          baseUrl_(baseUrl.isEmpty() ? service.baseUrl() : baseUrl)
    {
    }

    // Writes settings into the home's store before the start, as the options window would.
    void store(const std::function<void(SettingsWriter&)>& write)
    {
        // The key and the protection are declared before the writer that is built on them, so they
        // are destroyed after it.
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        auto protection = platform::createDataProtection();
        SettingsWriter writer(*key, *protection);
        write(writer);
    }

    // Settings that a test needs at the start go through store() before this call; later changes
    // are made through the window's own controls, as the proxy test does.
    bool start() { return fixture.start(); }
    TMainForm& form() { return fixture.form(); }

    // A real picture file in the home.
    QString picture(const QString& name = QStringLiteral("tmp.png"))
    {
        // A small picture of one colour is enough, since the tests compare the bytes that were
        // sent and never look at the picture itself.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(20, 120, 200));
        const QString path = fixture.home().path() + QLatin1Char('/') + name;
        // QImage::save creates no directories, so a name with a folder in it, such as
        // "one/tmp.png", needs that folder made first.
        QDir().mkpath(QFileInfo(path).path());
        // The format follows the name: "tmp.png" is written as PNG, and a name with any other
        // ending, such as "shot.jpg", as JPEG.
        image.save(path, name.endsWith(QLatin1String(".png")) ? "PNG" : "JPEG");
        return path;
    }

    // Uploads and gives the text of the message box that opened, or an empty text.
    QString upload(const QString& file, const QString& comment = QStringLiteral("tags"),
                   bool isJpeg = false)
    {
        // UploadImg returns only when the upload has ended, but it lets events run while it waits.
        // That is why timers set by the tests can fire inside this call.
        return messageBoxDuring([&] { form().UploadImg(file, comment, isJpeg); });
    }

    // The expected text of a failed connection. It uses the address given to the program, so a
    // home built with another `baseUrl` expects that one and not the address of its own service.
    QString cantConnect() const { return QStringLiteral("Can't connect to ") + baseUrl_; }

    // The order of these members matters. They are built from top to bottom, and `address` reads
    // both the service's base URL and the fixture's home path, so it has to come after them.
    // Destruction runs the other way, so the address goes first and the service last.
    ImageService service;
    MainFormFixture fixture;
    testsupport::ServiceAddressForTest address;

private:
    QString baseUrl_;
};

// Builds a scripted answer for the service's next(). A caller names only what differs from a
// normal answer: {"cut": true} becomes {"cut": true, "path": "upload/upload.php"}. A path given by
// the caller is kept.
QJsonObject behaviour(std::initializer_list<std::pair<QString, QJsonValue>> v)
{
    QJsonObject o(v);
    if (!o.contains(QStringLiteral("path")))
        o.insert(QStringLiteral("path"), QStringLiteral("upload/upload.php"));
    return o;
}

// Gives the boundary named in the request's header, without the line end, or an empty array when
// there is none of the expected form.
QByteArray boundaryOf(const QByteArray& raw)
{
    // Eight dashes and exactly fifteen digits, then the line end, so a longer number does not
    // match. Reading the request as Latin-1 turns each byte into one character, which lets the
    // search run over a request that also holds picture bytes.
    const QRegularExpression re(QStringLiteral("boundary=(-{8}\\d{15})\r\n"));
    return re.match(QString::fromLatin1(raw)).captured(1).toLatin1();
}

TEST(UploadImg, RepliesGiveTheirMessageOrSilence)
{
    UploadHome home;
    // Without a running service each upload would fail to connect, and the cases that expect that
    // message would pass for the wrong reason.
    ASSERT_TRUE(home.service.isRunning());
    ASSERT_TRUE(home.start());
    const QString file = home.picture();
    const QString cantConnect = home.cantConnect();
    const struct
    {
        const char* name;
        QJsonObject behaviour; // empty: the service's own answer
        QString message;
    } cases[] = {
        {"service's own answer with NOTLOGINED-", {}, {}},
        {"lower-case marker",
         behaviour({{QStringLiteral("body"), QStringLiteral("notlogined-http://s/1.png")}}),
         {}},
        {"Error",
         behaviour({{QStringLiteral("body"), QStringLiteral("Error: the file is too large")}}),
         QStringLiteral("Error: the file is too large")},
        {"Error with an address",
         behaviour({{QStringLiteral("body"), QStringLiteral("Error, see http://s/help")}}),
         {}},
        {"lower-case error",
         behaviour({{QStringLiteral("body"), QStringLiteral("error: too large")}}),
         {}},
        {"empty body", behaviour({{QStringLiteral("body"), QString()}}), {}},
        {"line end kept",
         behaviour({{QStringLiteral("body"), QStringLiteral("http://s/1.png\r\n")}}),
         {}},
        {"500 with an address",
         behaviour({{QStringLiteral("status"), 500},
                    {QStringLiteral("body"), QStringLiteral("http://s/1.png")}}),
         cantConnect},
        {"302", behaviour({{QStringLiteral("redirect"), QStringLiteral("http://127.0.0.1:1/")}}),
         cantConnect},
        {"cut mid-reply", behaviour({{QStringLiteral("cut"), true}}), cantConnect},
        {"slow answer", behaviour({{QStringLiteral("delay"), 0.8}}), {}},
    };
    // One window and one tray icon serve all the cases, so a busy state left behind by one case
    // would show up in the next.
    TCoolTrayIcon& tray = *home.form().CoolTrayIcon1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case recorded; the count of one request at the end of the loop
        // depends on it.
        home.service.reset();
        if (!c.behaviour.isEmpty())
            home.service.next(c.behaviour);
        // While the upload runs, the tray icon is busy.
        bool sawRunning = false;
        // Starts as true and is only ever and-ed, so a single tick that finds the icon idle during
        // an upload makes it false for good. It also stays true when no tick came at all, which is
        // why `sawRunning` is kept apart.
        bool busyWhileRunning = true;
        QTimer watch;
        // The handler writes to the two flags by reference. They are declared before the timer, so
        // the timer is gone before they are.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (home.form().UploadsRunning > 0) {
                sawRunning = true;
                busyWhileRunning = busyWhileRunning && tray.cycleIcons();
            }
        });
        // With a tick every 20 ms, the answer delayed by 0.8 s leaves room for about forty looks
        // at the icon.
        watch.start(20);
        EXPECT_EQ(home.upload(file), c.message);
        watch.stop();
        EXPECT_TRUE(busyWhileRunning);
        // Only the delayed answer is sure to last longer than a tick. The others may be over
        // before the timer first fires, so nothing is asked of them here.
        if (c.behaviour.contains(QStringLiteral("delay"))) {
            EXPECT_TRUE(sawRunning);
        }
        // Failures have to end the busy state just as successes do, so the icon and the counter
        // are checked after the 500, the redirect and the cut reply too.
        EXPECT_FALSE(tray.cycleIcons());
        EXPECT_EQ(tray.currentFrame(), -1);
        EXPECT_EQ(home.form().UploadsRunning, 0);
        // The request arrived, whatever the user saw.
        EXPECT_EQ(home.service.requests().size(), 1);
    }
}

TEST(UploadImg, AccountAndPictureReachTheService)
{
    UploadHome home;
    ASSERT_TRUE(home.service.isRunning());
    // The service and the program's settings get the same login and password, both with letters
    // outside ASCII. The upload is stored under the login only if both sides turn those letters
    // into matching bytes.
    home.service.addAccount(QStringLiteral("jürgen"), QStringLiteral("pässword"));
    home.store([](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("jürgen"));
        w.password(QStringLiteral("Account"), QStringLiteral("pass"), QStringLiteral("pässword"));
    });
    ASSERT_TRUE(home.start());
    const QString file = home.picture(QStringLiteral("shot.jpg"));
    // The last argument marks the picture as a JPEG, in line with the ending of its name; the name
    // stored by the service is then expected to end in ".jpg".
    EXPECT_EQ(home.upload(file, QStringLiteral("kept"), true), QString());
    const QJsonArray uploads = home.service.uploads();
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject stored = uploads.at(0).toObject();
    EXPECT_EQ(stored.value(QStringLiteral("login")).toString(), QStringLiteral("jürgen"));
    EXPECT_TRUE(stored.value(QStringLiteral("name")).toString().endsWith(QLatin1String(".jpg")));
    // The stored picture must equal the file byte for byte, so loading and saving it again on the
    // way would fail here, even if it looked the same.
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(home.service.picture(stored.value(QStringLiteral("name")).toString()),
              original.readAll());
}

// The exact request of an upload: boundary from the time of the upload, the login in UTF-8,
// the comment and the file name in the system's 8-bit encoding.
void expectExactUpload(UploadHome& home, const QString& file, const QString& comment,
                       const QByteArray& eightBitFileName, const QByteArray& eightBitComment)
{
    // The boundary holds the time to the millisecond. One millisecond is added on each side, so an
    // upload that starts or ends within the same millisecond as a reading still falls inside the
    // range.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    EXPECT_EQ(home.upload(file, comment), QString());
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    const auto requests = home.service.requests();
    // An ASSERT leaves only this function, not the test that called it, and it needs a function
    // that returns void.
    ASSERT_EQ(requests.size(), 1);
    const QByteArray raw = requests[0].raw;
    const QByteArray boundary = boundaryOf(raw);
    ASSERT_FALSE(boundary.isEmpty());
    // Skips the eight dashes and reads the digits back as a time. Qt takes a two-digit year as
    // 19yy, so a century is added: 121626010203004 reads as 16 December 1926, 01:02:03.004, and
    // becomes the same moment in 2026.
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(boundary.mid(8)),
                                               QStringLiteral("MMddyyHHmmsszzz"))
                             .addYears(100);
    EXPECT_TRUE(at >= before && at <= after) << boundary.constData();

    QFile picture(file);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    // Inside the body each boundary line has two more dashes than the header names, ten in all
    // before the digits.
    const QByteArray b = "--" + boundary;
    // The parts must come in this order: screen, comment, login, pass. Three encodings meet here:
    // the file name and the comment follow the locale, the login is UTF-8 in either locale, and
    // the password is digested from its Latin-1 bytes, where ä is the single byte E4.
    const QByteArray body =
        b + "\r\nContent-Disposition: form-data; name=\"screen\"; filename=\"" + eightBitFileName +
        "\"\r\nContent-Type: image/png\r\n\r\n" + picture.readAll() + "\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\n" + eightBitComment + "\r\n" +
        b + "\r\nContent-Disposition: form-data; name=\"login\"\r\n\r\nj\xC3\xBCrgen\r\n" + b +
        "\r\nContent-Disposition: form-data; name=\"pass\"\r\n\r\n" + md5Digest("p\xE4ssword") +
        "\r\n" + b + "--\r\n";
    // Content-Length counts the body alone, from the first boundary line to the line end after the
    // last. The port in Host is taken from the service of this home.
    const QByteArray expected = "POST /upload/upload.php HTTP/1.0\r\n"
                                "Connection: keep-alive\r\n"
                                "Content-Type: multipart/form-data; boundary=" +
                                boundary +
                                "\r\n"
                                "Content-Length: " +
                                QByteArray::number(body.size()) +
                                "\r\n"
                                "Host: 127.0.0.1:" +
                                QByteArray::number(home.service.port()) +
                                "\r\n"
                                "Accept: text/html, */*\r\n"
                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                "\r\n" +
                                body;
    // Comparing the whole request also catches an extra header, a changed order or a stray line
    // end, which a search for single lines would miss.
    EXPECT_EQ(raw, expected);
}

// To be called before the home's start(). The callers add no such account to the service: they
// check what is sent, and the upload must still end without a message.
void storeJurgen(UploadHome& home)
{
    home.store([](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("jürgen"));
        w.password(QStringLiteral("Account"), QStringLiteral("pass"), QStringLiteral("pässword"));
    });
}

TEST(UploadImg, RawRequestOnAUtf8Locale)
{
    const QByteArray oldAll = qgetenv("LC_ALL");
    // Set before the home is built, so the settings, the window and the upload all run under this
    // locale.
    qputenv("LC_ALL", "C.UTF-8");
    {
        // The home lives in a block of its own, so it is destroyed before the old locale is put
        // back.
        UploadHome home;
        ASSERT_TRUE(home.service.isRunning());
        storeJurgen(home);
        ASSERT_TRUE(home.start());
        const QString file = home.picture(QStringLiteral("bilder-é/tmp.png"));
        // Under UTF-8 nothing is lost: é goes out as C3 A9 and ж as D0 B6, in the file name as in
        // the comment.
        expectExactUpload(home, file, QStringLiteral("été, ж"), file.toUtf8(),
                          "\xC3\xA9t\xC3\xA9, \xD0\xB6");
    }
    qputenv("LC_ALL", oldAll);
}

TEST(UploadImg, RawRequestOnALatin1Locale)
{
    // A locale of our own, so the test needs none installed on the machine.
    QTemporaryDir locales;
    QProcess localedef;
    // The output name holds a slash, so localedef writes the compiled locale into that directory
    // and not into the system's archive, and the test needs no rights outside its temporary
    // folder.
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("en_US"), QStringLiteral("-f"),
                     QStringLiteral("ISO-8859-1"),
                     locales.path() + QStringLiteral("/en_US.ISO-8859-1")});
    ASSERT_TRUE(localedef.waitForFinished(60000));
    const QByteArray oldAll = qgetenv("LC_ALL");
    const QByteArray oldPath = qgetenv("LOCPATH");
    // LOCPATH tells the C library where to look for the locale named in LC_ALL. Both must be in
    // place before the home is built.
    qputenv("LOCPATH", locales.path().toLocal8Bit());
    qputenv("LC_ALL", "en_US.ISO-8859-1");
    {
        UploadHome home;
        ASSERT_TRUE(home.service.isRunning());
        storeJurgen(home);
        ASSERT_TRUE(home.start());
        const QString file = home.picture(QStringLiteral("bilder-é/tmp.png"));
        // The expected name is the path with each é cut from the two bytes C3 A9 to the one byte
        // E9. The rest of the path must be plain ASCII for this to hold.
        QByteArray latin1Name = file.toUtf8();
        latin1Name.replace("\xC3\xA9", "\xE9");
        // Latin-1 has é but no ж, so that letter goes out as a question mark and the upload still
        // succeeds.
        expectExactUpload(home, file, QStringLiteral("été, ж"), latin1Name, "\xE9t\xE9, ?");
    }
    qputenv("LC_ALL", oldAll);
    // qgetenv gives an empty array for a variable that was not set, so in that case it is removed
    // again and not left behind with an empty value.
    if (oldPath.isEmpty())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", oldPath);
}

TEST(UploadImg, ThroughTheProxyAndItsRefusal)
{
    UploadHome home(QStringLiteral("ann:s3cret"));
    ASSERT_TRUE(home.service.isRunning());
    home.store([&](SettingsWriter& w) {
        // The switch is stored as a number but the port as text, so it has to be read as a number
        // later; the next test stores one that cannot be.
        w.number(QStringLiteral("Config"), QStringLiteral("proxy"), 1);
        w.text(QStringLiteral("Config"), QStringLiteral("proxy_serv"), QStringLiteral("127.0.0.1"));
        w.text(QStringLiteral("Config"), QStringLiteral("proxy_port"),
               QString::number(home.service.proxyPort()));
    });
    ASSERT_TRUE(home.start());
    const QString file = home.picture();
    // No credentials: the proxy answers 407.
    EXPECT_EQ(home.upload(file), home.cantConnect());
    auto requests = home.service.requests();
    // The refused attempt is recorded as well, and `via` shows that it came by the proxy and not
    // straight to the service.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].via, QStringLiteral("proxy"));

    // With credentials applied through the options window the same upload goes through.
    home.form().Edit6->setText(QStringLiteral("ann"));
    home.form().Edit7->setText(QStringLiteral("s3cret"));
    // The click applies the fields to the running window. There is no second start, so the next
    // upload has to pick up the changed settings.
    home.form().Button5Click();
    home.service.reset();
    EXPECT_EQ(home.upload(file), QString());
    requests = home.service.requests();
    // One upload through the proxy leaves two recorded requests but one stored picture. The
    // credentials are looked for in the first of the two.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].raw.contains("\r\nProxy-Authorization: Basic YW5uOnMzY3JldA==\r\n"));
    EXPECT_EQ(home.service.uploads().size(), 1);
}

TEST(UploadImg, ProxyPortThatIsNotANumber)
{
    UploadHome home;
    ASSERT_TRUE(home.service.isRunning());
    home.store([](SettingsWriter& w) {
        w.number(QStringLiteral("Config"), QStringLiteral("proxy"), 1);
        w.text(QStringLiteral("Config"), QStringLiteral("proxy_serv"), QStringLiteral("127.0.0.1"));
        w.text(QStringLiteral("Config"), QStringLiteral("proxy_port"), QStringLiteral("31x"));
    });
    // The start reports the stored port in the error box; the upload cannot connect.
    QString startMessage = messageBoxDuring([&] { home.start(); });
    // The box ends the text with a full stop, which the message of the Failure thrown by
    // proxyParametersFrom does not have.
    EXPECT_EQ(startMessage, QStringLiteral("'31x' is not a valid integer value."));
    EXPECT_EQ(home.upload(home.picture()), home.cantConnect());
    // An unusable proxy setting must not make the upload go straight to the service, which is
    // running and would have recorded it.
    EXPECT_TRUE(home.service.requests().isEmpty());
    EXPECT_FALSE(home.form().CoolTrayIcon1->cycleIcons());
}

TEST(UploadImg, RefusedConnection)
{
    // The address of a service that has gone.
    QString gone;
    {
        // The service ends with this block, and its address outlives it as plain text.
        ImageService earlier;
        ASSERT_TRUE(earlier.isRunning());
        gone = earlier.baseUrl();
    }
    UploadHome home({}, gone);
    ASSERT_TRUE(home.start());
    EXPECT_EQ(home.upload(home.picture()), QStringLiteral("Can't connect to ") + gone);
    EXPECT_FALSE(home.form().CoolTrayIcon1->cycleIcons());
    // The home's own service is running all the while. That it got nothing shows that the upload
    // went to the other address.
    EXPECT_TRUE(home.service.requests().isEmpty());
}

TEST(UploadImg, MissingFileSaysNothingAndSendsNothing)
{
    UploadHome home;
    ASSERT_TRUE(home.service.isRunning());
    ASSERT_TRUE(home.start());
    // A file that cannot be found ends the upload without a box, unlike a failed connection, which
    // names the address.
    EXPECT_EQ(home.upload(home.fixture.home().path() + QStringLiteral("/gone.png")), QString());
    EXPECT_FALSE(home.form().CoolTrayIcon1->cycleIcons());
    EXPECT_TRUE(home.service.requests().isEmpty());
    // The same window uploads an existing file: the service was there to receive.
    EXPECT_EQ(home.upload(home.picture()), QString());
    EXPECT_EQ(home.service.requests().size(), 1);
}

TEST(UploadImg, EachUploadHasANewClientWithoutCookies)
{
    UploadHome home;
    ASSERT_TRUE(home.service.isRunning());
    home.service.addAccount(QStringLiteral("ann"), QStringLiteral("pw"));
    ASSERT_TRUE(home.start());
    const QString file = home.picture();
    EXPECT_EQ(home.form().CheckAccount(QStringLiteral("ann"), QStringLiteral("pw")), 1);
    // Holding the old client keeps it alive, so a new one cannot be given the same address in
    // memory and the comparison of pointers is sound. The same goes for `first`.
    const std::shared_ptr<HttpClient> before = home.form().IdHTTP1;
    EXPECT_EQ(home.upload(file), QString());
    const std::shared_ptr<HttpClient> first = home.form().IdHTTP1;
    EXPECT_NE(first, before);
    EXPECT_EQ(home.upload(file), QString());
    EXPECT_NE(home.form().IdHTTP1, first);
    // The check after the uploads posts with the latest upload's client and its cookie.
    EXPECT_EQ(home.form().CheckAccount(QStringLiteral("ann"), QStringLiteral("pw")), 1);

    const auto requests = home.service.requests();
    // In order: the check, the two uploads, the last check. The uploads carry no cookie although
    // replies came before them, because each starts with a new client and so with an empty jar.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_FALSE(requests[0].raw.contains("\r\nCookie:"));
    EXPECT_FALSE(requests[1].raw.contains("\r\nCookie:"));
    EXPECT_FALSE(requests[2].raw.contains("\r\nCookie:"));
    // The boundary is made from the time in milliseconds, so two uploads one after the other are
    // told apart by it.
    EXPECT_NE(boundaryOf(requests[1].raw), boundaryOf(requests[2].raw));
    // The expected text is read from the client's own jar, so the test does not depend on the name
    // or value that the service gives its cookie.
    const QByteArray cookie = home.form().IdHTTP1->cookies().header();
    EXPECT_TRUE(requests[3].raw.contains("\r\nCookie: " + cookie + "\r\n"));
}

TEST(UploadImg, TwoUploadsAtOnce)
{
    UploadHome home;
    ASSERT_TRUE(home.service.isRunning());
    ASSERT_TRUE(home.start());
    const QString one = home.picture(QStringLiteral("one/tmp.png"));
    const QString two = home.picture(QStringLiteral("two/tmp.jpg"));
    // The first answer waits; the second upload runs inside that wait.
    home.service.next(behaviour({{QStringLiteral("delay"), 1.2}}));
    bool busyAfterSecond = false;
    // A text that no upload gives: if the timer never fired, the comparison with an empty text
    // below would fail.
    QString secondMessage = QStringLiteral("not run");
    // 300 ms falls well inside the first answer's wait of 1.2 s. The scripted delay is used up by
    // the first upload, so the second is answered at once and ends while the first still waits.
    QTimer::singleShot(300, [&] {
        secondMessage =
            messageBoxDuring([&] { home.form().UploadImg(two, QStringLiteral("2"), true); });
        busyAfterSecond = home.form().CoolTrayIcon1->cycleIcons();
    });
    // The second upload runs nested in this call, so by the time it returns both have ended and
    // the variables written by the timer are set.
    EXPECT_EQ(home.upload(one, QStringLiteral("1")), QString());
    EXPECT_EQ(secondMessage, QString());
    // The first upload was still waiting when the second ended: the animation kept running.
    EXPECT_TRUE(busyAfterSecond);
    // Only the end of the last running upload stops the animation.
    EXPECT_FALSE(home.form().CoolTrayIcon1->cycleIcons());
    const QJsonArray uploads = home.service.uploads();
    ASSERT_EQ(uploads.size(), 2);
    QStringList names;
    // Only the endings are compared, and they are sorted first, so the order in which the two
    // uploads were stored does not matter.
    for (const QJsonValue& u : uploads)
        names << u.toObject().value(QStringLiteral("name")).toString().right(4);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".jpg"), QStringLiteral(".png")}));
}

} // namespace upload_img_test
