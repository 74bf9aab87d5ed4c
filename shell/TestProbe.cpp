#include "shell/TestProbe.h"

#include "settings/HotKeyEdit.h"
#include "shell/MainForm.h"
#include "shell/TCoolTrayIcon.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

TestProbe* TestProbe::startFromEnvironment(TMainForm* form)
{
    const QString path = qEnvironmentVariable("VANTELO_PROBE");
    if (path.isEmpty())
        return nullptr;
    auto* server = new QLocalServer(form);
    QLocalServer::removeServer(path);
    if (!server->listen(path))
        return nullptr;
    return new TestProbe(form, server);
}

TestProbe::TestProbe(TMainForm* form, QLocalServer* server) : QObject(form), form_(form)
{
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                while (socket->canReadLine()) {
                    socket->write(answer(socket->readLine().trimmed()) + '\n');
                    socket->flush();
                }
            });
        }
    });
}

QByteArray TestProbe::answer(const QByteArray& question) const
{
    QJsonObject state;
    if (question == "state") {
        state.insert(QStringLiteral("hiddenToTray"), form_->HiddenToTray);
        state.insert(QStringLiteral("visible"), form_->isVisible());
        state.insert(QStringLiteral("tab"),
                     form_->PageControl1->tabText(form_->PageControl1->currentIndex()));
        state.insert(QStringLiteral("captureRequests"), form_->CaptureRequestCount);
        state.insert(QStringLiteral("applyEnabled"), form_->Button5->isEnabled());
        state.insert(QStringLiteral("hotkey"), form_->HotKey1->text());
        state.insert(QStringLiteral("trayHint"), form_->CoolTrayIcon1->hint());
        state.insert(QStringLiteral("trayVisible"), form_->CoolTrayIcon1->isVisible());
        state.insert(QStringLiteral("trayFrame"), form_->CoolTrayIcon1->currentFrame());
        const QRect tray = form_->CoolTrayIcon1->geometry();
        state.insert(QStringLiteral("trayRect"),
                     QJsonArray{tray.x(), tray.y(), tray.width(), tray.height()});
        QJsonArray menu;
        for (const QAction* action : form_->PopupMenu1->actions()) {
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
        state.insert(QStringLiteral("menuDefault"),
                     form_->PopupMenu1->defaultAction()
                         ? form_->PopupMenu1->defaultAction()->objectName()
                         : QString());
    }
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}
