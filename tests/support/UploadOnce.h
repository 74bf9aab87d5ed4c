#pragma once

// One capture and one upload through the real program, as a user makes them: a capture started
// from outside (`vantelo -capture`), a drag on the overlay, a click on the editor's Upload button.
// The test's image service answers with the body it was told to (`answerUploadWith`), so the
// program delivers what a real reply carries.

#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/ImageService.h"
#include "support/Pointer.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QScreen>

namespace testsupport {

// The service's next upload reply is `body`, as it is.
inline void answerUploadWith(ImageService& service, const QString& body)
{
    service.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("upload/upload.php")},
                             {QStringLiteral("body"), body}});
}

// Upload requests as the service itself received them (a proxy's copy not counted).
inline int uploadRequests(const ImageService& service)
{
    int n = 0;
    for (const ImageService::Request& r : service.requests()) {
        const QByteArray line = r.raw.left(r.raw.indexOf('\n'));
        n += r.via == QLatin1String("service") && line.startsWith("POST ") &&
             line.contains("upload/upload.php");
    }
    return n;
}

// A capture, a drag over `region`, one click on Upload. Empty once Upload has closed the
// editor; else the step that failed.
inline QString captureAndClickUpload(const AppProcess& app,
                                     const QRect& region = QRect(300, 200, 240, 160))
{
    const auto capture = [&app] { return app.ask("capture"); };
    const auto requests = [&app] {
        return app.state().value(QStringLiteral("captureRequests")).toInt(-1);
    };
    const auto controlRect = [&app](const char* name) {
        return rectFrom(app.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    };
    // A second copy started with -capture hands the capture to the running one, as a desktop
    // shortcut does; the program counts what it received, which proves it arrived.
    const int asked = requests();
    run(testsupport::programUnderTest(), {QStringLiteral("-capture")});
    if (!waitFor([&] { return requests() > asked; }))
        return QStringLiteral("the capture request never reached the program");
    if (!waitFor([&] {
            const QJsonObject s = capture();
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   s.value(QStringLiteral("selecting")).toBool();
        }))
        return QStringLiteral("no overlay");
    waitFor([] { return false; }, 300); // the overlay's first paint
    if (!pointer::drag(region.topLeft(), region.bottomRight() + QPoint(1, 1)))
        return QStringLiteral("the pointer did not follow the drag");
    // The editor is ready for the click once it stands where the program puts it, centred on
    // the screen, with Upload in the same place on two readings in a row.
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    QRect upload;
    QRect frame;
    if (!waitFor([&] {
            const QJsonObject s = capture();
            frame = rectFrom(s.value(QStringLiteral("form2Frame")));
            const QRect previous = upload;
            upload = controlRect("Button1");
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   !s.value(QStringLiteral("selecting")).toBool() &&
                   s.value(QStringLiteral("toolbarVisible")).toBool() &&
                   (frame.center() - screenCentre).manhattanLength() <= 2 && !upload.isEmpty() &&
                   upload == previous;
        }))
        return QStringLiteral("the editor never settled after the drag (frame at %1,%2 %3x%4)")
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height());
    if (!pointer::click(upload.center()))
        return QStringLiteral("the pointer did not reach Upload");
    // Upload closes the editor at once.
    if (!waitFor([&] { return !capture().value(QStringLiteral("form2Visible")).toBool(); }))
        return QStringLiteral("one click on Upload did not close the editor");
    return {};
}

// As captureAndClickUpload, and empty only once the service has received the upload's request
// (its reply may still be on its way).
inline QString captureAndStartUpload(const AppProcess& app, const ImageService& service,
                                     const QRect& region = QRect(300, 200, 240, 160))
{
    const auto uploads = [&service] { return uploadRequests(service); };
    const int before = uploads();
    if (QString step = captureAndClickUpload(app, region); !step.isEmpty())
        return step;
    if (!waitFor([&] { return uploads() > before; }, 20000))
        return QStringLiteral("no upload reached the service");
    return {};
}

// As captureAndStartUpload, and empty only once the program has finished that upload and the
// service has received exactly one request for it.
inline QString captureAndUploadOnce(const AppProcess& app, const ImageService& service,
                                    const QRect& region = QRect(300, 200, 240, 160))
{
    const int before = uploadRequests(service);
    if (QString step = captureAndStartUpload(app, service, region); !step.isEmpty())
        return step;
    if (!waitFor([&] { return app.state().value(QStringLiteral("uploadsRunning")).toInt(-1) == 0; },
                 20000))
        return QStringLiteral("the upload never ended");
    if (const int sent = uploadRequests(service) - before; sent != 1)
        return QStringLiteral("%1 upload requests for one click").arg(sent);
    return {};
}

} // namespace testsupport
