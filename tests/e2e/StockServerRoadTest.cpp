// The real program's road against servers the project did not write, and its end by a signal
// from the system in the middle of an upload.
#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/ImageService.h"
#include "support/Pointer.h"
#include "support/TestSupport.h"
#include "support/UploadOnce.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using testsupport::AppProcess;
using testsupport::ImageService;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace stock_server_road_test_e2e {

// Lists paths relative to the folder, going down recursively: "shots" with "a.png" in it gives
// "shots/" and "shots/a.png". Folders are entries too, so an empty result means that no empty
// folder was left behind either.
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
        // The first line the service prints is its port. Reading it here also keeps it out of
        // answered(), which treats each later line as an address. With no output in time the port
        // stays 0, which the test checks before using the service.
        if (process_.waitForReadyRead(10000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~StockService()
    {
        // A polite end first, a kill after three seconds; the last wait collects the process so
        // that the QProcess is not destroyed while it runs.
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    StockService(const StockService&) = delete;
    StockService& operator=(const StockService&) = delete;

    int port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    // The addresses it has answered so far, in order.
    QStringList answered()
    {
        // Reading drains the output, so each call sees only what is new and appends it to the list
        // kept in the object. That is why this method cannot be const.
        answered_ += QString::fromLatin1(process_.readAllStandardOutput())
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return answered_;
    }

private:
    QProcess process_;
    int port_ = 0;
    QStringList answered_;
};

// A capture started from outside, a drag over `region`, a click on Upload. Empty once the
// editor has closed; else the step that failed.
QString captureAndClickUpload(const AppProcess& app, const QRect& region)
{
    const auto capture = [&app] { return app.ask("capture"); };
    const auto controlRect = [&app](const char* name) {
        return rectFrom(app.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    };
    // Taken before the request is made, so that a rise can only come from a later one. A missing
    // value counts as -1, below any real count.
    const int asked = app.state().value(QStringLiteral("captureRequests")).toInt(-1);
    // This runs the program a second time, but the count watched next is that of the copy already
    // running: the request has to arrive there.
    testsupport::run(testsupport::programUnderTest(), {QStringLiteral("-capture")});
    if (!waitFor(
            [&] { return app.state().value(QStringLiteral("captureRequests")).toInt(-1) > asked; }))
        return QStringLiteral("the capture request never reached the program");
    if (!waitFor([&] {
            const QJsonObject s = capture();
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   s.value(QStringLiteral("selecting")).toBool();
        }))
        return QStringLiteral("no overlay");
    // The condition is never true, so this is a plain pause of 300 ms and its result is ignored.
    waitFor([] { return false; }, 300); // the overlay's first paint
    // QRect::bottomRight is the last pixel inside, one short of the far edge. A region at 210,155
    // of 240x160 ends at 449,314, so the drag goes to 450,315 and spans the full width and height.
    if (!testsupport::pointer::drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)))
        return QStringLiteral("the pointer did not follow the drag");
    // Kept outside the lambda because the last rectangle read here is the first one the settling
    // loop compares with.
    QRect upload;
    if (!waitFor([&] {
            const QJsonObject s = capture();
            upload = controlRect("Button1");
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   !s.value(QStringLiteral("selecting")).toBool() &&
                   s.value(QStringLiteral("toolbarVisible")).toBool() && !upload.isEmpty();
        }))
        return QStringLiteral("no editor after the drag");
    // Click where Upload has settled, and again when the editor stayed open.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QRect settled;
        // Two readings 200 ms apart must agree before the click; a button still being moved would
        // be missed. Should they never agree, the latest position is used all the same.
        waitFor([&] {
            settled = upload;
            waitFor([] { return false; }, 200);
            upload = controlRect("Button1");
            return !upload.isEmpty() && upload == settled;
        });
        if (!testsupport::pointer::click(upload.center()))
            return QStringLiteral("the pointer did not reach Upload");
        // Closing the editor is the only success, reported as an empty string. After four seconds
        // without it the button is located anew and clicked again, three times at most.
        if (waitFor([&] { return !capture().value(QStringLiteral("form2Visible")).toBool(); },
                    4000))
            return {};
    }
    return QStringLiteral("Upload never closed the editor");
}

// When the state has no such object the result is empty and lookups in it give empty strings, so
// callers can poll it from the start.
QJsonObject delivery(const AppProcess& app)
{
    return app.state().value(QStringLiteral("delivery")).toObject();
}

// The program started in the tray against `baseUrl`, its temporary folders below `temp`; returns
// once its icon has docked.
void startInTray(AppProcess& app, const QString& baseUrl, const QString& temp)
{
    {
        // A process takes its environment when it is launched, so the start has to happen while
        // both of these objects are alive. The block ends them right afterwards.
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL", baseUrl.toLocal8Bit());
        const testsupport::EnvironmentFor tmp("TMPDIR", temp.toLocal8Bit());
        app.start({QStringLiteral("-tray")});
    }
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(waitFor([&] { return !rectFrom(app.state().value("trayRect")).isEmpty(); }));
}

TEST(StockServer, TwentyUploadsInARowDeliverTwentyAddresses)
{
    StockService service;
    ASSERT_NE(service.port(), 0) << "python3 -m http.server did not start";
    QTemporaryDir home, temp;
    AppProcess app(home.path());
    ASSERT_NO_FATAL_FAILURE(startInTray(app, service.baseUrl(), temp.path()));

    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        // The region moves with each round, from 210,155 in the first to 400,250 in the last,
        // while its size stays the same.
        const QRect region(200 + 10 * i, 150 + 5 * i, 240, 160);
        const QString step = captureAndClickUpload(app, region);
        ASSERT_EQ(step, QString());
        // The count must equal the round, not merely reach it: an upload sent twice would push the
        // list past i, and this wait would fail.
        ASSERT_TRUE(waitFor([&] { return service.answered().size() == i; }, 20000))
            << "the server answered " << service.answered().size();
        const QString url = service.answered().at(i - 1);
        // Both places have to show this round's address, the latest one kept and the message of
        // the alert. The second may follow the first, so they are polled together.
        ASSERT_TRUE(waitFor([&] {
            const QJsonObject d = delivery(app);
            return d.value(QStringLiteral("latestUrl")).toString() == url &&
                   d.value(QStringLiteral("alert")).toObject().value("message").toString() == url;
        })) << "delivered: "
            << delivery(app).value("latestUrl").toString().toStdString()
            << ", answered: " << url.toStdString();
    }
    // Polled, since the program is still running and may remove its last file only after the
    // address has been delivered.
    EXPECT_TRUE(waitFor([&] { return filesBelow(temp.path()).isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/Pictures/Vantelo")))
        << "every upload was delivered: nothing was kept for the user";
}

TEST(EndBySignal, DuringAnUploadTheTemporaryFoldersGoAndTheProgramEndsCleanly)
{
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
        ASSERT_EQ(testsupport::captureAndStartUpload(app, service), QString());
        // Without a file on disk at this point, the check for empty folders after the signal would
        // prove nothing.
        ASSERT_FALSE(filesBelow(temp.path()).isEmpty()) << "the upload's file waits for the reply";

        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), signal), 0);
        EXPECT_EQ(app.waitForExit(10000), 0) << app.output().toStdString();
        // Looked at once and without polling: the process has ended, so nothing is left that could
        // still clean up.
        EXPECT_TRUE(filesBelow(temp.path()).isEmpty())
            << filesBelow(temp.path()).join(' ').toStdString();
    }
}

} // namespace stock_server_road_test_e2e
