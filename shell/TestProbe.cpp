/*
 * Answers questions about the running program's windows over a local socket, one JSON object per
 * line, when the environment asks for it. The start function opens the socket and hands the server
 * to a probe that lives as long as the main form. Each connection sends text lines; the probe
 * turns each into a reply by reading the form, its tray icon, its menu and the editor window as
 * they are at that moment. The replies are built on the event loop, so a question waits while the
 * program handles no events.
 */
#include "shell/TestProbe.h"

#include "capture/TForm2.h"
#include "capture/TImage.h"
#include "delivery/DeliveryProbe.h"
#include "platform/LocalSocket.h"
#include "platform/WindowRoles.h"
#include "settings/HotKeyEdit.h"
#include "shell/MainForm.h"
#include "shell/TCoolTrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolBar>

#include <memory>

// Returns null, leaving the program without a probe, when the variable is unset or empty, the
// socket path cannot be cleared, or listening fails.
TestProbe* TestProbe::startFromEnvironment(TMainForm* form)
{
    const QString path = qEnvironmentVariable("VANTELO_PROBE");
    if (path.isEmpty() || !platform::clearStaleSocket(path))
        return nullptr;
    // Held by the unique_ptr until listening has succeeded, so an early return deletes it;
    // afterwards the form owns it as its parent.
    auto server = std::make_unique<QLocalServer>();
    // Only the user may ask, whatever the umask: the answers include the picture being edited.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path))
        return nullptr;
    // The socket's file exists only once listen has succeeded, so an earlier call would find
    // nothing to change.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    server->setParent(form);
    return new TestProbe(form, server.release());
}

TestProbe::TestProbe(TMainForm* form, QLocalServer* server) : QObject(form), form_(form)
{
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // A read may bring several questions or only part of one. Each complete line gets
                // its own reply, in order; an unfinished line stays buffered until its newline
                // arrives.
                while (socket->canReadLine()) {
                    // Trimming takes off the newline, and a carriage return before it, so that the
                    // exact comparisons in answer match. Compact JSON holds no raw newline, so the
                    // one added here marks the end of the reply.
                    socket->write(answer(socket->readLine().trimmed()) + '\n');
                    socket->flush();
                }
            });
        }
    });
}

// Builds the reply to one question: "state", "capture", "picture" or "rect NAME", matched with
// case. Anything else gives the empty object {}, so the asker still gets a line back.
QByteArray TestProbe::answer(const QByteArray& question) const
{
    QJsonObject state;
    if (question == "state") {
        state.insert(QStringLiteral("hiddenToTray"), form_->HiddenToTray);
        state.insert(QStringLiteral("visible"), form_->isVisible());
        state.insert(QStringLiteral("tab"),
                     form_->PageControl1->tabText(form_->PageControl1->currentIndex()));
        state.insert(QStringLiteral("captureRequests"), form_->CaptureRequestCount);
        state.insert(QStringLiteral("hotkeyPresses"), form_->HotKeyPressCount);
        state.insert(QStringLiteral("uploadsRunning"), form_->UploadsRunning);
        state.insert(QStringLiteral("applyEnabled"), form_->Button5->isEnabled());
        state.insert(QStringLiteral("hotkey"), form_->HotKey1->text());
        state.insert(QStringLiteral("hotkeyState"), form_->HotKeyState->text());
        state.insert(QStringLiteral("trayHint"), form_->CoolTrayIcon1->hint());
        state.insert(QStringLiteral("trayVisible"), form_->CoolTrayIcon1->isVisible());
        state.insert(QStringLiteral("trayFrame"), form_->CoolTrayIcon1->currentFrame());
        // Not a pure read: geometry() may first attach the icon to Qt's tray window and start
        // watching its mouse events.
        const QRect tray = form_->CoolTrayIcon1->geometry();
        state.insert(QStringLiteral("trayRect"),
                     QJsonArray{tray.x(), tray.y(), tray.width(), tray.height()});
        QJsonArray menu;
        for (const QAction* action : form_->PopupMenu1->actions()) {
            // actionGeometry is relative to the menu, so the corner is mapped to the screen: an
            // item at (4, 30) in a menu at (100, 50) is reported at (104, 80).
            const QRect r(
                form_->PopupMenu1->mapToGlobal(
                    form_->PopupMenu1->actionGeometry(const_cast<QAction*>(action)).topLeft()),
                form_->PopupMenu1->actionGeometry(const_cast<QAction*>(action)).size());
            menu.append(QJsonObject{
                {QStringLiteral("name"), action->objectName()},
                {QStringLiteral("text"), action->text()},
                {QStringLiteral("visible"), action->isVisible()},
                {QStringLiteral("rect"), QJsonArray{r.x(), r.y(), r.width(), r.height()}}});
        }
        state.insert(QStringLiteral("menu"), menu);
        state.insert(QStringLiteral("menuOpen"), form_->PopupMenu1->isVisible());
        // The item under the pointer: a click there reaches it.
        const QAction* active = form_->PopupMenu1->activeAction();
        state.insert(QStringLiteral("menuActive"), active ? active->objectName() : QString());
        QJsonArray boxes;
        for (const QWidget* w : QApplication::topLevelWidgets()) {
            if (const auto* box = qobject_cast<const QMessageBox*>(w); box && box->isVisible())
                boxes.append(box->text());
        }
        state.insert(QStringLiteral("messageBoxes"), boxes);
        state.insert(QStringLiteral("menuDefault"),
                     form_->PopupMenu1->defaultAction()
                         ? form_->PopupMenu1->defaultAction()->objectName()
                         : QString());
        state.insert(QStringLiteral("delivery"), deliveryState(*form_));
    }
    if (question == "capture" || question == "picture")
        addCaptureState(state, question == "picture");
    // The name starts after the five characters of "rect ". A bare "rect " has lost its space to
    // trimming and no longer matches here.
    if (question.startsWith("rect ")) {
        // Where a named control of the main window or the editor is on the screen.
        const QString name = QString::fromUtf8(question.mid(5));
        // The main window and the editor share some names (Button1): the shown one counts.
        const QWidget* w = form_->findChild<QWidget*>(name);
        if ((!w || !w->isVisible()) && form_->Form2)
            w = form_->Form2->findChild<QWidget*>(name);
        // A control that is missing or hidden leaves "rect" out of the reply, rather than giving
        // an empty rectangle.
        if (w && w->isVisible()) {
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            state.insert(QStringLiteral("rect"),
                         QJsonArray{at.x(), at.y(), w->width(), w->height()});
        }
    }
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

// Adds the part shared by "capture" and "picture"; only the latter carries the image itself.
void TestProbe::addCaptureState(QJsonObject& state, bool withPicture) const
{
    const auto rect = [](const QRect& r) {
        return QJsonArray{r.x(), r.y(), r.width(), r.height()};
    };
    state.insert(QStringLiteral("selecting"), form_->Selecting);
    state.insert(QStringLiteral("overlayMaximized"), form_->OverlayMaximized);
    QJsonArray boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.append(box->text());
    }
    state.insert(QStringLiteral("messageBoxes"), boxes);
    const QWidget* modal = QApplication::activeModalWidget();
    // Empty both when no modal window is open and when the open one has no object name.
    state.insert(QStringLiteral("modalWindow"), modal ? modal->objectName() : QString());
    const TForm2* form2 = form_->Form2;
    // Until the editor exists its keys are absent, not false or zero.
    if (!form2)
        return;
    state.insert(QStringLiteral("form2Visible"), form2->isVisible());
    state.insert(QStringLiteral("form2Active"), form2->isActiveWindow());
    state.insert(QStringLiteral("form2Frameless"),
                 form2->windowFlags().testFlag(Qt::FramelessWindowHint));
    state.insert(QStringLiteral("form2Geometry"), rect(form2->geometry()));
    state.insert(QStringLiteral("form2Frame"), rect(form2->frameGeometry()));
    // The window system's own answers, beside Qt's bookkeeping above.
    state.insert(QStringLiteral("form2Window"), QString::number(form2->internalWinId()));
    // internalWinId, unlike winId, does not create a native window, so asking changes nothing. It
    // is 0 before there is one, and the window system is then not asked.
    state.insert(QStringLiteral("form2Framed"),
                 form2->internalWinId() && platform::framedByWindowManager(form2->internalWinId()));
    state.insert(QStringLiteral("toolbarVisible"), form2->ToolBar1->isVisible());
    state.insert(QStringLiteral("backupValid"), form2->BackupValid);
    state.insert(QStringLiteral("comment"), form2->Comment->text());
    state.insert(QStringLiteral("currentTool"), form2->CurrentTool);
    state.insert(QStringLiteral("grabCount"), form2->grabCount());
    state.insert(QStringLiteral("captureScreen"),
                 form2->captureScreen() ? form2->captureScreen()->name() : QString());
    state.insert(QStringLiteral("form2Screen"),
                 form2->screen() ? form2->screen()->name() : QString());
    const QImage& picture = form2->Image1->picture();
    state.insert(QStringLiteral("pictureSize"), QJsonArray{picture.width(), picture.height()});
    // A null picture shows as size [0, 0] with no "picture" key.
    if (withPicture && !picture.isNull()) {
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        picture.save(&png, "PNG");
        // JSON strings cannot hold raw bytes, so the PNG travels as base64.
        state.insert(QStringLiteral("picture"), QString::fromLatin1(png.data().toBase64()));
    }
}
