#pragma once

// One capture and one upload through the real program, as a user makes them: a capture started
// from outside (`vantelo -capture`), a drag on the overlay, a click on the editor's Upload button.
// The test's image service answers with the body it was told to (`answerUploadWith`), so the
// program delivers what a real reply carries.

#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/Pointer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QRect>

namespace testsupport {

// The service's next upload reply is `body`, as it is.
inline void answerUploadWith(ImageService& service, const QString& body)
{
    service.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("upload/upload.php")},
                             {QStringLiteral("body"), body}});
}

// A capture, a drag over `region`, Upload. Empty once the service has received one more upload
// request than before (the program then handles the reply on its own); else the step that
// failed.
inline QString captureAndUploadOnce(const AppProcess& app, const ImageService& service,
                                    const QRect& region = QRect(300, 200, 240, 160))
{
    const qsizetype before = service.requests().size();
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
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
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
    QRect upload;
    if (!waitFor([&] {
            const QJsonObject s = capture();
            upload = controlRect("Button1");
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   !s.value(QStringLiteral("selecting")).toBool() &&
                   s.value(QStringLiteral("toolbarVisible")).toBool() && !upload.isEmpty();
        }))
        return QStringLiteral("no editor after the drag");
    // The window manager may still move the new editor: click where Upload stays put, and
    // again when the editor did not close (Upload closes it at once).
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
        QRect settled;
        waitFor([&] {
            settled = upload;
            waitFor([] { return false; }, 200);
            upload = controlRect("Button1");
            return !upload.isEmpty() && upload == settled;
        });
        if (!pointer::click(upload.center()))
            return QStringLiteral("the pointer did not reach Upload");
        closed = waitFor([&] { return !capture().value(QStringLiteral("form2Visible")).toBool(); },
                         4000);
    }
    if (!closed)
        return QStringLiteral("Upload never closed the editor");
    if (!waitFor([&] { return service.requests().size() > before; }, 20000))
        return QStringLiteral("no upload reached the service");
    return {};
}

} // namespace testsupport
