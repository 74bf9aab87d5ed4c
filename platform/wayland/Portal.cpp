/*
 * Makes one portal call look like a plain function: request() sends it, then runs a local event
 * loop until the Response signal, a D-Bus error or the time limit ends the wait. The outcome is
 * gathered in a catcher object on the stack and returned, with a phrase for the user when no
 * answer came. The token and path helpers also serve callers that handle the Response themselves.
 */
#include "platform/wayland/Portal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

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
    // The SLOT() text in request() has to match this signature. quit() makes exec() there return.
    void onResponse(uint code, const QVariantMap& results)
    {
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
        return error.name().isEmpty() ? QStringLiteral("it failed") : error.name();
    }
}

} // namespace

QString newToken()
{
    // Eight hexadecimal digits, padded with zeros: 0xabc gives "vantelo00000abc". Letters and
    // digits alone are allowed in an object path, where the token ends up.
    return QStringLiteral("vantelo%1")
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

QString requestPath(const QDBusConnection& bus, const QString& token)
{
    // The bus name ":1.42" loses its colon and becomes "1_42", the form in which the portal puts
    // the caller into the path.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

Response request(QDBusConnection bus, const QString& interface, const QString& method,
                 QVariantList arguments, QVariantMap options, int timeoutMs)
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
    // Connected before the call is sent; a Response that came sooner would be lost, and the wait
    // would run to its limit.
    bus.connect(Service, path, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &catcher, SLOT(onResponse(uint, QVariantMap)));
    const auto disconnect = [&] {
        bus.disconnect(Service, path, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), &catcher, SLOT(onResponse(uint, QVariantMap)));
    };

    QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
    // A successful reply does not end the wait, as it only says that the request was taken; the
    // result is still to come.
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &catcher.loop, [&] {
        if (watcher.isError()) {
            catcher.response.error = describe(watcher.error());
            catcher.loop.quit();
        }
    });
    // Covers the whole wait, including any time the user takes over a dialog. The message rounds
    // down: 2500 ms reads as 2 seconds.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &catcher.loop, [&] {
        catcher.response.error =
            QStringLiteral("it did not answer within %1 seconds").arg(timeoutMs / 1000);
        catcher.loop.quit();
    });
    limit.start(timeoutMs);
    // Input waits: a click or key now must not reach a window that is about to be covered.
    catcher.loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect();
    // The loop can also end with none of the handlers having run, as when the application quits.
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
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 3000);
    // The property arrives wrapped in a variant, hence the double unpacking. An error or a timeout
    // gives 0, the same as no bus.
    return reply.isValid() ? reply.value().variant().toUInt() : 0;
}

} // namespace platform::portal

#include "Portal.moc"
