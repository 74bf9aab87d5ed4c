// The real program's road against servers the project did not write, and its end by a signal
// from the system in the middle of an upload.
#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/ImageService.h"
#include "support/Pointer.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"
#include "support/UploadOnce.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <utility>

using testsupport::AppProcess;
using testsupport::ImageService;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace stock_server_road_test_e2e {

// Calls itself for each subfolder and puts the subfolder's name in front of what comes back. The
// subfolder is listed too, with a slash at its end, so even an empty one left behind makes the
// list non-empty: a folder holding a/tmp.png gives "a/" and "a/tmp.png".
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDir root(folder);
    for (const QString& entry : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (QFileInfo(root.filePath(entry)).isDir()) {
            files << entry + QLatin1Char('/');
            for (const QString& inner : filesBelow(root.filePath(entry)))
                files << entry + QLatin1Char('/') + inner;
        } else {
            files << entry;
        }
    }
    return files;
}

// Python's stock http.server answering the upload endpoint (tests/support).
class StockService
{
public:
    StockService()
    {
        process_.start(QStringLiteral("python3"),
                       {(testsupport::sourceDir() +
                         QStringLiteral("/tests/support/stock_upload_service.py"))});
        // The script's first output line is read as its port, and later lines are left for
        // answered(). Without output in ten seconds port_ stays 0, which the test checks first.
        if (process_.waitForReadyRead(10000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~StockService()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        // After a kill this wait lets the child finish before process_ is destroyed.
        process_.waitForFinished(3000);
    }
    StockService(const StockService&) = delete;
    StockService& operator=(const StockService&) = delete;

    int port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    // The addresses it has answered so far, in order.
    QStringList answered()
    {
        // Reading empties the process's buffer, so new lines are added to answered_ and the whole
        // list is returned.
        answered_ += QString::fromLatin1(process_.readAllStandardOutput())
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return answered_;
    }

private:
    QProcess process_;
    int port_ = 0;
    QStringList answered_;
};

QJsonObject delivery(const AppProcess& app)
{
    return app.state().value(QStringLiteral("delivery")).toObject();
}

// The program started in the tray against `baseUrl`, its temporary folders below `temp`; returns
// once its icon has docked.
void startInTray(AppProcess& app, const QString& baseUrl, const QString& temp)
{
    {
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL", baseUrl.toLocal8Bit());
        const testsupport::EnvironmentFor tmp("TMPDIR", temp.toLocal8Bit());
        app.start({QStringLiteral("-tray")});
    }
    // A failed ASSERT leaves only this helper, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(waitFor([&] { return !rectFrom(app.state().value("trayRect")).isEmpty(); }));
}

// One server and one program last through all the rounds. A round ends only when its address is
// delivered, so the server's i-th answer belongs to round i.
TEST(StockServer, TwentyUploadsInARowDeliverTwentyAddresses)
{
    StockService service;
    ASSERT_NE(service.port(), 0) << "python3 -m http.server did not start";
    QTemporaryDir home, temp;
    AppProcess app(home.path());
    ASSERT_NO_FATAL_FAILURE(startInTray(app, service.baseUrl(), temp.path()));

    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        // The region keeps its size and moves from (210, 155) in round 1 to (400, 250) in round
        // 20.
        const QRect region(200 + 10 * i, 150 + 5 * i, 240, 160);
        const QString step = testsupport::captureAndClickUpload(app, region);
        ASSERT_EQ(step, QString());
        // The count must be exactly i: a fourth answer in round 3 would make this wait run out. It
        // also makes at(i - 1) the newest address.
        ASSERT_TRUE(waitFor([&] { return service.answered().size() == i; }, 20000))
            << "the server answered " << service.answered().size();
        const QString url = service.answered().at(i - 1);
        ASSERT_TRUE(waitFor([&] {
            // Both values come from one snapshot, so the latest address and the alert must agree
            // at the same moment.
            const QJsonObject d = delivery(app);
            return d.value(QStringLiteral("latestUrl")).toString() == url &&
                   d.value(QStringLiteral("alert")).toObject().value("message").toString() == url;
        })) << "delivered: "
            << delivery(app).value("latestUrl").toString().toStdString()
            << ", answered: " << url.toStdString();
    }
    // The list names folders too, so the uploads' temporary folders must be gone as well as their
    // files.
    EXPECT_TRUE(waitFor([&] { return filesBelow(temp.path()).isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/Pictures/Vantelo")))
        << "every upload was delivered: nothing was kept for the user";
}

// The file name and the bytes of the picture in the upload requests the service received.
std::optional<std::pair<QString, QByteArray>> postedPicture(const ImageService& service)
{
    // This text is 25 bytes long. Found at 100, it puts the start of the name at 125; with the
    // closing quote at 133, the name is 133 - 100 - 25 = 8 bytes.
    static const QByteArray field = "name=\"screen\"; filename=\"";
    for (const ImageService::Request& r : service.requests()) {
        const qsizetype at = r.raw.indexOf(field);
        if (at < 0)
            continue;
        const qsizetype nameEnd = r.raw.indexOf('"', at + field.size());
        // The picture starts after the blank line that ends the part's headers. If there is none,
        // -1 + 4 gives 3, which the test for start < 4 catches.
        const qsizetype start = r.raw.indexOf("\r\n\r\n", nameEnd) + 4;
        const qsizetype end = r.raw.indexOf("\r\n--", start);
        if (nameEnd < 0 || start < 4 || end < 0)
            continue;
        return std::pair{
            QString::fromLocal8Bit(r.raw.mid(at + field.size(), nameEnd - at - field.size())),
            r.raw.mid(start, end - start)};
    }
    return std::nullopt;
}

// Each signal gets a new service, home folder and program. The bytes in the held request are the
// reference: the kept file must equal them, and its decoded picture must match the pattern on the
// screen.
TEST(EndBySignal, DuringAnUploadThePictureIsKeptAndTheProgramEndsCleanly)
{
    testsupport::PatternWindow pattern;
    pattern.show();
    // A capture before the pattern is painted would hold something else. The corner compared here
    // contains the region, which spans 300 to 539 across and 200 to 359 down.
    ASSERT_TRUE(waitFor([&] {
        QImage screen;
        return platform::copyPrimaryScreen(screen) &&
               screen.copy(0, 0, 800, 600) == pattern.pattern().copy(0, 0, 800, 600);
    }));
    const QRect region(300, 200, 240, 160);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        ImageService service;
        ASSERT_TRUE(service.isRunning());
        // The answer is held back long enough for the signal to come first.
        service.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("upload/upload.php")},
                                 {QStringLiteral("delay"), 20}});
        QTemporaryDir home, temp;
        AppProcess app(home.path());
        ASSERT_NO_FATAL_FAILURE(startInTray(app, service.baseUrl(), temp.path()));
        ASSERT_EQ(testsupport::captureAndStartUpload(app, service, region), QString());
        ASSERT_FALSE(filesBelow(temp.path()).isEmpty()) << "the upload's file waits for the reply";
        const auto posted = postedPicture(service);
        ASSERT_TRUE(posted) << "no picture in the request";

        // A result of 0 says only that the signal was sent; the wait for the exit code shows that
        // the program ended.
        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), signal), 0);
        EXPECT_EQ(app.waitForExit(10000), 0) << app.output().toStdString();
        EXPECT_TRUE(filesBelow(temp.path()).isEmpty())
            << filesBelow(temp.path()).join(' ').toStdString();

        // Nothing was delivered: the picture is where an upload's message says it is kept
        // when there is no folder for local copies, the very file that was being sent.
        const QString extension = posted->first.mid(posted->first.lastIndexOf(QLatin1Char('.')));
        // The extension comes from the name that was sent, so the test follows whichever format
        // the program chose.
        QFile kept(home.path() + QStringLiteral("/Pictures/Vantelo/scrn_1") + extension);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly))
            << kept.fileName().toStdString() << "; there: "
            << filesBelow(home.path() + QStringLiteral("/Pictures")).join(' ').toStdString();
        const QByteArray bytes = kept.readAll();
        EXPECT_TRUE(bytes == posted->second) << "the kept file is not the one being sent";
        // Comparing two QImages also compares their formats, hence the conversion. Bytes that
        // cannot be decoded give a null image, which fails the size check.
        const QImage picture = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        const QImage screen = pattern.pattern().copy(region);
        ASSERT_EQ(picture.size(), screen.size());
        if (extension == QLatin1String(".png")) {
            EXPECT_TRUE(picture == screen) << "the PNG is not the screen's region, pixel for pixel";
        } else {
            int worst = 0;
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x) {
                    const QRgb a = picture.pixel(x, y), b = screen.pixel(x, y);
                    // Keeps the largest difference of a single channel: (200, 100, 50) against
                    // (190, 104, 50) counts as 10. One pixel off by more than 24 is enough to
                    // fail.
                    worst =
                        std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                }
            EXPECT_LE(worst, 24) << "the JPEG is not the screen's region";
        }
    }
}

} // namespace stock_server_road_test_e2e
