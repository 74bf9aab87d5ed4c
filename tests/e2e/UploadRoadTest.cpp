// The whole road with the real program on the test desktop: the hotkey, a drag, an arrow and a
// comment put in with the pointer and the keyboard, Upload; then the local image service, the
// alert, the clipboard and the folder of local copies.
#include "settings/StoredSettings.h"
#include "support/AppProcess.h"
#include "support/DeliveryTools.h"
#include "support/ImageService.h"
#include "support/Pointer.h"
#include "support/RealImageService.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using testsupport::AppProcess;
using testsupport::clipboardText;
using testsupport::ImageService;
using testsupport::PatternWindow;
using testsupport::RealImageService;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace upload_road_test_e2e {

QString run(const QString& program, const QStringList& arguments)
{
    return testsupport::run(program, arguments).trimmed();
}

void xdotool(const QStringList& arguments)
{
    run(QStringLiteral("xdotool"), arguments);
}

void clickAt(QPoint p)
{
    ASSERT_TRUE(testsupport::pointer::click(p));
}

// A press, moves on the way and a release, as a hand drags.
void drag(QPoint from, QPoint to)
{
    ASSERT_TRUE(testsupport::pointer::drag(from, to));
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Every file below a folder, with its path relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDir root(folder);
    for (const QString& entry : entries(folder)) {
        if (QFileInfo(root.filePath(entry)).isDir()) {
            for (const QString& inner : filesBelow(root.filePath(entry)))
                files << entry + QLatin1Char('/') + inner;
        } else {
            files << entry;
        }
    }
    return files;
}

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// How a received picture compares with the one the editor held.
struct Likeness
{
    int worst = 0;             // largest difference of one channel in one pixel
    double meanRedShift = 0;   // mean signed difference of the red channel
    double meanGreenShift = 0; // the same for green; with the pattern these read an offset
};

Likeness compare(const QImage& received, const QImage& expected)
{
    Likeness l;
    double red = 0, green = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = received.pixel(x, y), b = expected.pixel(x, y);
            l.worst = std::max(l.worst, channelDistance(a, b));
            red += qRed(a) - qRed(b);
            green += qGreen(a) - qGreen(b);
        }
    const double n = double(expected.width()) * expected.height();
    l.meanRedShift = red / n;
    l.meanGreenShift = green / n;
    return l;
}

const QString Login = QStringLiteral("road");
const QString Password = QStringLiteral("p4ss-road");

// The road to a service: the scripted one, or the real one users run.
template <class Service> class UploadRoadTo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service_.isRunning());
        pattern_.show();
        ASSERT_TRUE(waitFor([this] {
            QImage screen;
            return platform::copyPrimaryScreen(screen) &&
                   screen.copy(0, 0, 900, 700) == pattern_.pattern().copy(0, 0, 900, 700);
        }));
        if (serviceKnowsTheAccount_)
            service_.addAccount(Login, Password);
        testsupport::storeAccount(home_.path(), Login, Password);
        testsupport::storeSettings(home_.path(), [this](SettingsWriter& w) {
            w.number(QStringLiteral("Config"), QStringLiteral("save"), 1);
            w.text(QStringLiteral("Config"), QStringLiteral("save_to"), shots());
        });
    }

    QString shots() const { return home_.path() + QStringLiteral("/shots"); }

    void startApp()
    {
        // The program's temporary folders go below a folder of the test's own.
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL",
                                              service_.baseUrl().toLocal8Bit());
        const testsupport::EnvironmentFor temp("TMPDIR", temp_.path().toLocal8Bit());
        app_.start({QStringLiteral("-tray")});
        ASSERT_TRUE(app_.waitUntilReady());
        ASSERT_TRUE(
            waitFor([this] { return !rectFrom(app_.state().value("trayRect")).isEmpty(); }));
    }

    QJsonObject capture() const { return app_.ask("capture"); }
    QJsonObject alert() const
    {
        return app_.state()
            .value(QStringLiteral("delivery"))
            .toObject()
            .value(QStringLiteral("alert"))
            .toObject();
    }
    QRect controlRect(const char* name) const
    {
        return rectFrom(app_.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    }

    QImage editorPicture() const
    {
        const QJsonObject s = app_.ask("picture");
        return QImage::fromData(
                   QByteArray::fromBase64(s.value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    // Alt+S, a drag over `region`: the editor holds the screen's pixels there.
    void captureRegion(const QRect& region)
    {
        xdotool({QStringLiteral("key"), QStringLiteral("alt+s")});
        ASSERT_TRUE(waitFor([this] {
            const QJsonObject s = capture();
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   s.value(QStringLiteral("selecting")).toBool();
        }));
        waitFor([] { return false; }, 300); // the overlay's first paint
        drag(region.topLeft(), region.topLeft() + QPoint(region.width(), region.height()));
        ASSERT_TRUE(waitFor([this] {
            const QJsonObject s = capture();
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   !s.value(QStringLiteral("selecting")).toBool() &&
                   s.value(QStringLiteral("toolbarVisible")).toBool() &&
                   !controlRect("Button1").isEmpty();
        }));
        ASSERT_TRUE(editorPicture() == pattern_.pattern().copy(region));
    }

    // The arrow tool from the toolbar, then a drag on the picture from `from` to `to`
    // (picture coordinates). Gives the picture with the arrow.
    QImage drawArrow(QPoint from, QPoint to)
    {
        const QImage before = editorPicture();
        clickAt(controlRect("ArrowButton").center());
        EXPECT_TRUE(waitFor([this] { return capture().value("currentTool").toInt() == 2; }));
        const QPoint origin = controlRect("Image1").topLeft();
        drag(origin + from, origin + to);
        QImage after;
        EXPECT_TRUE(waitFor([&] {
            after = editorPicture();
            return after.size() == before.size() && after != before;
        }));
        return after;
    }

    void typeComment(const QString& text)
    {
        clickAt(controlRect("Comment").center());
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
        ASSERT_TRUE(waitFor([&] { return capture().value("comment").toString() == text; }))
            << capture().value("comment").toString().toStdString();
    }

    void clickUpload() { clickAt(controlRect("Button1").center()); }

    // The one upload the service stored, from the stored account with the typed comment.
    QString onlyUpload(const QByteArray& comment) const
    {
        EXPECT_TRUE(waitFor([this] { return service_.uploads().size() == 1; }, 20000));
        const QJsonObject stored = service_.uploads().at(0).toObject();
        EXPECT_EQ(stored.value(QStringLiteral("login")).toString(), Login);
        EXPECT_EQ(stored.value(QStringLiteral("comment")).toString(),
                  QString::fromLatin1(comment.toHex()));
        return stored.value(QStringLiteral("name")).toString();
    }

    // The alert shows `url`.
    bool alertShows(const QString& url) const
    {
        return waitFor([&] {
            const QJsonObject a = alert();
            return a.value(QStringLiteral("visible")).toBool() &&
                   a.value(QStringLiteral("message")).toString() == url;
        });
    }

    // The uploads the service stored, with the comment they came with.
    QJsonObject storedWithComment(const QByteArray& comment) const
    {
        for (const QJsonValue& u : service_.uploads()) {
            if (u[QStringLiteral("comment")].toString() == QString::fromLatin1(comment.toHex()))
                return u.toObject();
        }
        return {};
    }

    // The file name the "screen" part of each upload request carried.
    QStringList sentFileNames() const
    {
        QStringList names;
        static const QRegularExpression re(
            QStringLiteral("name=\"screen\"; filename=\"([^\"]*)\""));
        for (const auto& r : service_.requests()) {
            const auto m = re.match(QString::fromUtf8(r.raw));
            if (m.hasMatch())
                names << m.captured(1);
        }
        return names;
    }

    // The received picture is the edited one: exactly for a PNG, within the loss of a
    // quality-100 JPEG otherwise, and not moved by even one pixel.
    void expectReceivedIs(const QByteArray& bytes, const QString& name, const QImage& edited)
    {
        const QImage received = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(received.size(), edited.size());
        if (name.endsWith(QLatin1String(".png"))) {
            EXPECT_TRUE(received == edited);
            return;
        }
        ASSERT_TRUE(name.endsWith(QLatin1String(".jpg"))) << name.toStdString();
        const Likeness l = compare(received, edited);
        EXPECT_LE(l.worst, 96); // the red arrow's edge against the pattern loses most
        EXPECT_LT(std::abs(l.meanRedShift), 0.5);
        EXPECT_LT(std::abs(l.meanGreenShift), 0.5);
    }

    Service service_;
    bool serviceKnowsTheAccount_ = true;
    PatternWindow pattern_;
    QTemporaryDir home_;
    QTemporaryDir temp_;
    AppProcess app_{home_.path()};
};

using UploadRoad = UploadRoadTo<ImageService>;
using RealServiceRoad = UploadRoadTo<RealImageService>;

// The stored account is one the service does not know: the upload is anonymous.
class RealServiceRoadWithoutAccount : public RealServiceRoad
{
protected:
    RealServiceRoadWithoutAccount() { serviceKnowsTheAccount_ = false; }
};

TEST_F(UploadRoad, HotkeyDragArrowCommentUploadReachServiceAlertClipboardAndFolder)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QRect region(400, 300, 300, 200);
    ASSERT_NO_FATAL_FAILURE(captureRegion(region));
    const QImage edited = drawArrow({40, 160}, {240, 50});
    // The arrow went into the picture and nothing else did: away from its bounding box the
    // picture is still the screen's region.
    const QRect arrowBox = QRect(QPoint(20, 30), QPoint(260, 180));
    const QImage screen = pattern_.pattern().copy(region);
    int arrowPixels = 0;
    for (int y = 0; y < edited.height(); ++y)
        for (int x = 0; x < edited.width(); ++x) {
            const bool same = edited.pixel(x, y) == screen.pixel(x, y);
            if (!arrowBox.contains(x, y))
                ASSERT_TRUE(same) << x << "," << y;
            else if (!same) {
                ASSERT_EQ(edited.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;
                ++arrowPixels;
            }
        }
    EXPECT_GT(arrowPixels, 300) << "a shaft of about 230 pixels, two wide, and a head";
    ASSERT_NO_FATAL_FAILURE(typeComment(QStringLiteral("road, arrow")));

    clickUpload();
    const QString name = onlyUpload("road, arrow");
    ASSERT_FALSE(name.isEmpty());
    const QByteArray bytes = service_.picture(name);
    expectReceivedIs(bytes, name, edited);
    // The arrow itself made it: the middle of its shaft is red, not the pattern.
    const QImage received = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
    const QPoint shaft(140, 105);
    EXPECT_GT(channelDistance(screen.pixel(shaft), qRgb(255, 0, 0)), 100);
    EXPECT_LT(channelDistance(received.pixel(shaft), qRgb(255, 0, 0)), 60);

    const QString url = service_.baseUrl() + QStringLiteral("i/") + name;
    ASSERT_TRUE(alertShows(url));
    EXPECT_EQ(alert().value(QStringLiteral("header")).toString(),
              QStringLiteral("Screenshot URL:"));
    EXPECT_TRUE(waitFor([&] { return clipboardText() == url; }));
    EXPECT_EQ(app_.state().value("delivery").toObject().value("latestUrl").toString(), url);
    // The address serves the same bytes.
    EXPECT_EQ(testsupport::answerBody(service_.get(QStringLiteral("i/") + name)), bytes);

    // The local copy is the sent file, under the first number; the temporary files are gone.
    const QString ext = name.mid(name.lastIndexOf(QLatin1Char('.')));
    ASSERT_TRUE(waitFor([&] { return entries(shots()) == QStringList{"scrn_1" + ext}; }))
        << entries(shots()).join(QLatin1Char(' ')).toStdString();
    QFile copy(QDir(shots()).filePath(QStringLiteral("scrn_1") + ext));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    EXPECT_TRUE(waitFor([this] { return filesBelow(temp_.path()).isEmpty(); }))
        << filesBelow(temp_.path()).join(QLatin1Char(' ')).toStdString();
    const QStringList sent = sentFileNames();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith(temp_.path() + QLatin1Char('/'))) << sent[0].toStdString();
    EXPECT_TRUE(sent[0].endsWith(QStringLiteral("/tmp") + ext)) << sent[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(sent[0]));
    EXPECT_EQ(app_.state().value(QStringLiteral("trayFrame")).toInt(), -1)
        << "the busy animation stopped";
}

TEST_F(UploadRoad, SecondUploadWhileTheFirstWaitsForItsReply)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    // The first answer comes after a few seconds; the second capture and upload run meanwhile.
    service_.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("upload/upload.php")},
                              {QStringLiteral("delay"), 6}});
    const QRect first(100, 80, 260, 180);
    ASSERT_NO_FATAL_FAILURE(captureRegion(first));
    const QImage firstEdited = drawArrow({30, 150}, {200, 40});
    ASSERT_NO_FATAL_FAILURE(typeComment(QStringLiteral("first")));
    clickUpload();
    ASSERT_TRUE(waitFor([this] { return service_.requests().size() == 1; }, 20000));
    // Its file is in a private folder while the reply is awaited.
    const QStringList waiting = filesBelow(temp_.path());
    ASSERT_EQ(waiting.size(), 1) << waiting.join(QLatin1Char(' ')).toStdString();

    const QRect second(600, 420, 300, 220);
    ASSERT_NO_FATAL_FAILURE(captureRegion(second));
    ASSERT_NO_FATAL_FAILURE(typeComment(QStringLiteral("second")));
    const QImage secondEdited = editorPicture();
    clickUpload();

    ASSERT_TRUE(waitFor([this] { return service_.uploads().size() == 2; }, 30000));
    const QJsonObject one = storedWithComment("first");
    const QJsonObject two = storedWithComment("second");
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(two.isEmpty());
    // The second answer came first; the first upload's was stored last.
    EXPECT_EQ(service_.uploads().at(0).toObject(), two);
    const QString oneName = one.value(QStringLiteral("name")).toString();
    const QString twoName = two.value(QStringLiteral("name")).toString();
    expectReceivedIs(service_.picture(oneName), oneName, firstEdited);
    expectReceivedIs(service_.picture(twoName), twoName, secondEdited);

    const QStringList sent = sentFileNames();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_NE(QFileInfo(sent[0]).path(), QFileInfo(sent[1]).path())
        << "each upload has a temporary folder of its own";

    // The last reply to arrive is the latest address; both copies are kept.
    const QString lastUrl = service_.baseUrl() + QStringLiteral("i/") + oneName;
    EXPECT_TRUE(waitFor([&] {
        return alert().value(QStringLiteral("message")).toString() == lastUrl &&
               app_.state().value("delivery").toObject().value("latestUrl").toString() == lastUrl;
    }));
    const QString oneExt = oneName.mid(oneName.lastIndexOf(QLatin1Char('.')));
    const QString twoExt = twoName.mid(twoName.lastIndexOf(QLatin1Char('.')));
    QStringList expected{QStringLiteral("scrn_1") + twoExt,
                         (oneExt == twoExt ? QStringLiteral("scrn_2") : QStringLiteral("scrn_1")) +
                             oneExt};
    expected.sort();
    EXPECT_TRUE(waitFor([&] { return entries(shots()) == expected; }))
        << entries(shots()).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(waitFor([this] { return filesBelow(temp_.path()).isEmpty(); }));
}

TEST_F(RealServiceRoad, ADrawingJustBeforeUploadIsInThePostedPicture)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QRect region(200, 150, 420, 300);
    ASSERT_NO_FATAL_FAILURE(captureRegion(region));
    const QImage firstArrow = drawArrow({30, 250}, {380, 40});
    // Long enough for the picture with the first arrow to be encoded in the background.
    waitFor([] { return false; }, 1500);

    // A second arrow, and Upload as soon as the screen shows it.
    const QPoint origin = controlRect("Image1").topLeft();
    const QPoint upload = controlRect("Button1").center();
    drag(origin + QPoint(40, 40), origin + QPoint(360, 260));
    QImage shown;
    QImage screen;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage before = shown;
            if (!platform::copyPrimaryScreen(screen))
                return false;
            shown = screen.copy(QRect(origin, region.size())).convertToFormat(QImage::Format_RGB32);
            return shown != firstArrow && shown == before;
        },
        5000))
        << "the second arrow never showed";
    clickAt(upload);

    ASSERT_TRUE(waitFor([this] { return service_.uploads().size() == 1; }, 20000));
    const QString name =
        service_.uploads().at(0).toObject().value(QStringLiteral("name")).toString();
    expectReceivedIs(service_.picture(name), name, shown);
}

TEST_F(RealServiceRoad, WithAnAccountTheRealServiceKeepsThePicturePixelForPixel)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QRect region(300, 200, 320, 240);
    ASSERT_NO_FATAL_FAILURE(captureRegion(region));
    const QImage edited = drawArrow({30, 200}, {280, 40});
    ASSERT_NO_FATAL_FAILURE(typeComment(QStringLiteral("real, road")));
    clickUpload();

    const QString name = onlyUpload("real, road");
    ASSERT_FALSE(name.isEmpty());
    // What the address serves is the edited picture.
    const QByteArray served = service_.picture(name);
    expectReceivedIs(served, name, edited);
    const QString url = service_.baseUrl() + QStringLiteral("i/") + name;
    ASSERT_TRUE(alertShows(url));
    EXPECT_TRUE(waitFor([&] { return clipboardText() == url; }));
    EXPECT_FALSE(app_.state()
                     .value(QStringLiteral("delivery"))
                     .toObject()
                     .value(QStringLiteral("notice"))
                     .toObject()
                     .value(QStringLiteral("visible"))
                     .toBool())
        << "the notice for an upload with an account";
    // The local copy is the file the service keeps.
    const QString ext = name.mid(name.lastIndexOf(QLatin1Char('.')));
    ASSERT_TRUE(waitFor([&] { return entries(shots()) == QStringList{"scrn_1" + ext}; }));
    QFile copy(QDir(shots()).filePath(QStringLiteral("scrn_1") + ext));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), served);
}

TEST_F(RealServiceRoadWithoutAccount, AnAnonymousUploadShowsTheNoticeAndAnAddressWithoutTheMark)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QRect region(120, 100, 280, 200);
    ASSERT_NO_FATAL_FAILURE(captureRegion(region));
    const QImage edited = editorPicture();
    clickUpload();

    ASSERT_TRUE(waitFor([this] { return service_.uploads().size() == 1; }, 20000));
    const QJsonObject stored = service_.uploads().at(0).toObject();
    const QString name = stored.value(QStringLiteral("name")).toString();
    EXPECT_EQ(stored.value(QStringLiteral("login")).toString(), QString());
    expectReceivedIs(service_.picture(name), name, edited);
    const QString url = service_.baseUrl() + QStringLiteral("i/") + name;
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject d = app_.state().value(QStringLiteral("delivery")).toObject();
        return d.value(QStringLiteral("latestUrl")).toString() == url &&
               d.value(QStringLiteral("notice"))
                   .toObject()
                   .value(QStringLiteral("visible"))
                   .toBool();
    })) << "the anonymous upload's notice, and the address without NOTLOGINED-";
    EXPECT_EQ(alert().value(QStringLiteral("message")).toString(), url);
}

TEST_F(UploadRoad, TextStillBeingTypedIsInThePostedPicture)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QRect region(260, 260, 240, 200);
    ASSERT_NO_FATAL_FAILURE(captureRegion(region));
    clickAt(controlRect("TextButton").center());
    ASSERT_TRUE(waitFor([this] { return capture().value("currentTool").toInt() == 5; }));
    const QPoint origin = controlRect("Image1").topLeft();
    clickAt(origin + QPoint(60, 60));
    QRect box;
    ASSERT_TRUE(waitFor([&] {
        box = controlRect("Memo1");
        return !box.isEmpty();
    }));
    testsupport::pointer::moveTo(origin + QPoint(300, 220)); // off the letters
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
             QStringLiteral("WWW MMM")});
    // The letters are on the screen, black on the box, before the button is pressed.
    ASSERT_TRUE(waitFor([&] {
        QImage screen;
        if (!platform::copyPrimaryScreen(screen))
            return false;
        const QImage shown = screen.copy(box);
        int dark = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                dark += qGray(shown.pixel(x, y)) < 80 ? 1 : 0;
        return dark > 100;
    }));
    clickUpload();

    ASSERT_TRUE(waitFor([this] { return service_.uploads().size() == 1; }, 20000));
    const QString name =
        service_.uploads().at(0).toObject().value(QStringLiteral("name")).toString();
    const QImage received =
        QImage::fromData(service_.picture(name)).convertToFormat(QImage::Format_RGB32);
    const QImage screen = pattern_.pattern().copy(region);
    ASSERT_EQ(received.size(), screen.size());
    // The letters are drawn in red where the box stood over the picture, and nothing changed
    // elsewhere (the region stays clear of the pattern's steps, so a JPEG keeps it close).
    const QRect boxInPicture(box.topLeft() - origin, box.size());
    int letters = 0;
    long redShift = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb now = received.pixel(x, y), before = screen.pixel(x, y);
            if (!boxInPicture.adjusted(-8, -8, 8, 8).contains(x, y)) {
                ASSERT_LE(channelDistance(now, before), 24) << x << "," << y;
            } else if (channelDistance(now, before) > 60) {
                ++letters;
                redShift += qRed(now) - qRed(before);
            }
        }
    EXPECT_GT(letters, 100) << "pixels of the letters in the posted picture";
    EXPECT_GT(redShift, 0) << "the letters are red, not the box's black";
}

} // namespace upload_road_test_e2e
