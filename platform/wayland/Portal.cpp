/*
 * Turns desktop portal calls over D-Bus into functions that return when the answer is there.
 * request() makes a token, derives the Request's path from it, subscribes to the Response there,
 * sends the call and runs a local event loop. The Response, a failed call, the portal leaving the
 * bus or the caller's abandon signal ends the loop, and each records its outcome in the catcher's
 * response, which is returned. interfaceVersion() needs no Request: it reads one property and
 * blocks meanwhile.
 */
#include "platform/wayland/Portal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QRandomGenerator>

namespace platform::portal {

namespace {

// Receives the Request's Response; QtDBus connects signals to slots by name only.
class ResponseCatcher : public QObject
{
    Q_OBJECT
public:
    Response response;
    QEventLoop loop;

public slots:
    void onResponse(uint code, const QVariantMap& results)
    {
        // Set whatever the code says: a cancelled dialog is an answer too, so callers check both.
        response.answered = true;
        response.code = code;
        response.results = results;
        loop.quit();
    }
};

// The bus's own words for a refusal, in one short phrase: a service's message may be anything,
// a stack trace included.
QString describe(const QDBusError& error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return QStringLiteral("this desktop does not offer it");
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("it did not answer");
    case QDBusError::AccessDenied:
        return QStringLiteral("access was denied");
    default:
        // The name is an identifier such as org.freedesktop.DBus.Error.Failed, never the message
        // text.
        return error.name().isEmpty() ? QStringLiteral("it failed") : error.name();
    }
}

} // namespace

QString newToken()
{
    // Padded to eight hex digits: 0x1a2b gives "vantelo00001a2b". Letters and digits alone keep it
    // valid as a part of an object path.
    return QStringLiteral("vantelo%1")
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

QString requestPath(const QDBusConnection& bus, const QString& token)
{
    // The bus name without its colon, dots made underscores: ":1.42" becomes "1_42", and the path
    // ends in request/1_42/ and the token.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

Response request(QDBusConnection bus, const QString& interface, const QString& method,
                 QVariantList arguments, QVariantMap options, int callTimeoutMs,
                 const ScreenCopyAbandon* abandon)
{
    Response failed;
    if (!bus.isConnected()) {
        failed.error = QStringLiteral("there is no session bus to reach it");
        return failed;
    }
    const QString token = newToken();
    const QString path = requestPath(bus, token);
    options.insert(QStringLiteral("handle_token"), token);

    ResponseCatcher catcher;
    bus.connect(Service, path, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &catcher, SLOT(onResponse(uint, QVariantMap)));
    const auto disconnect = [&] {
        bus.disconnect(Service, path, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), &catcher, SLOT(onResponse(uint, QVariantMap)));
    };

    QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, interface, method);
    // The options go last, as one map after the method's own arguments: SaveFile gets window,
    // title, options.
    arguments.append(options);
    call.setArguments(arguments);
    // The time limit covers only the reply to the call. A good reply does not end the loop, which
    // goes on waiting for the Response. `finished` is delivered by the event loop, so connecting
    // after the call misses nothing.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, callTimeoutMs));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &catcher.loop, [&] {
        if (watcher.isError()) {
            catcher.response.error = describe(watcher.error());
            // Replaces the general phrase with the limit itself: 10000 ms reads as "within 10
            // seconds".
            if (watcher.error().type() == QDBusError::NoReply)
                catcher.response.error =
                    QStringLiteral("it did not answer within %1 seconds").arg(callTimeoutMs / 1000);
            catcher.loop.quit();
        }
    });
    // A portal that ends meanwhile will not answer.
    QDBusServiceWatcher gone(Service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &catcher.loop, [&] {
        // Keeps a reason the failed call has already given.
        if (catcher.response.error.isEmpty())
            catcher.response.error = QStringLiteral("it ended before it answered");
        catcher.loop.quit();
    });
    if (abandon)
        QObject::connect(abandon, &ScreenCopyAbandon::abandoned, &catcher.loop, [&] {
            // A Response that came first wins: the result stays answered and the Request is not
            // closed.
            if (catcher.response.answered)
                return;
            catcher.response.abandoned = true;
            catcher.loop.quit();
        });
    // Input waits: a click or key now must not reach a window that is about to be covered.
    // No limit on the answer: a permission dialog of the desktop waits for the person.
    catcher.loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect();
    if (catcher.response.abandoned) {
        // The desktop's dialog for it goes too.
        bus.asyncCall(QDBusMessage::createMethodCall(
            Service, path, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Close")));
        catcher.response.error = QStringLiteral("it was given up");
    }
    // The loop can also end with none of these recorded, for example when the application quits.
    if (!catcher.response.answered && catcher.response.error.isEmpty())
        catcher.response.error = QStringLiteral("it gave no answer");
    return catcher.response;
}

uint interfaceVersion(const QDBusConnection& bus, const QString& interface)
{
    if (!bus.isConnected())
        return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(
        Service, DesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({interface, QStringLiteral("version")});
    // Waits three seconds at most. An error or a timeout gives 0, the same as an interface that is
    // not there. Get wraps the value in a variant, hence the double unwrapping.
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 3000);
    return reply.isValid() ? reply.value().variant().toUInt() : 0;
}

} // namespace platform::portal

#include "Portal.moc"
