#include "platform/wayland/SwayOutputFocus.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <cstring>

namespace platform {

namespace {

constexpr int IpcLimitMs = 1000;
constexpr quint32 RunCommand = 0;
constexpr quint32 GetOutputs = 3;
// A reply larger than this is not sway's answer to these two questions.
constexpr quint32 ReplyLimit = 1 << 20;

// One request and its reply: "i3-ipc", the payload's length and the message type, both
// 32-bit in the machine's order, then the payload.
QByteArray ask(QLocalSocket& socket, quint32 type, const QByteArray& payload)
{
    QByteArray message("i3-ipc");
    quint32 head[2] = {quint32(payload.size()), type};
    message.append(reinterpret_cast<const char*>(head), sizeof head);
    message.append(payload);
    socket.write(message);
    if (!socket.waitForBytesWritten(IpcLimitMs))
        return {};
    QByteArray reply;
    const auto readUpTo = [&](qsizetype bytes) {
        while (reply.size() < bytes) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(IpcLimitMs))
                return false;
            reply.append(socket.read(bytes - reply.size()));
        }
        return true;
    };
    if (!readUpTo(14) || !reply.startsWith("i3-ipc"))
        return {};
    quint32 length = 0;
    std::memcpy(&length, reply.constData() + 6, sizeof length);
    if (length > ReplyLimit || !readUpTo(14 + qsizetype(length)))
        return {};
    return reply.mid(14);
}

} // namespace

void focusSwayOutputAt(const QRect& area)
{
    const QString path = QString::fromLocal8Bit(qgetenv("SWAYSOCK"));
    if (path.isEmpty() || area.isEmpty())
        return;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(IpcLimitMs))
        return;
    const QJsonArray outputs = QJsonDocument::fromJson(ask(socket, GetOutputs, {})).array();
    for (const auto& value : outputs) {
        const QJsonObject output = value.toObject();
        const QJsonObject r = output.value(QStringLiteral("rect")).toObject();
        const QRect rect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                         r.value(QStringLiteral("width")).toInt(),
                         r.value(QStringLiteral("height")).toInt());
        if (rect != area || !output.value(QStringLiteral("active")).toBool(true))
            continue;
        if (output.value(QStringLiteral("focused")).toBool())
            return;
        // The name as sway gives it, quoted: sway's command language, not a shell.
        QString name = output.value(QStringLiteral("name")).toString();
        name.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
        ask(socket, RunCommand, QStringLiteral("focus output \"%1\"").arg(name).toUtf8());
        return;
    }
}

} // namespace platform
