#pragma once

#include "platform/ScreenCopy.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace platform::portal {

inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString DesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A handle token of our own, for a Request or a Session.
QString newToken();

// The path of the Request that a call made with `token` on `bus` answers through: known before
// the call, so its answer cannot slip past.
QString requestPath(const QDBusConnection& bus, const QString& token);

// One call of a desktop portal method that answers through a Request object: the call, then
// its Response signal, awaited in a local event loop that takes no user input. `options` gets
// the handle token the Request's path is made of. The call itself must be answered within
// `callTimeoutMs`; the Response is awaited however long it takes (the desktop may be asking
// the user), until `abandon` gives it up: the Request is then closed.
struct Response
{
    bool answered = false;  // false: no service, a call error, or given up
    bool abandoned = false; // given up through `abandon`
    uint code = 2;          // 0 done, 1 cancelled by the user, 2 ended otherwise
    QVariantMap results;
    QString error; // why there is no answer, for a message
};

Response request(QDBusConnection bus, const QString& interface, const QString& method,
                 QVariantList arguments, QVariantMap options, int callTimeoutMs,
                 const ScreenCopyAbandon* abandon = nullptr);

// The version a portal interface announces; 0 when the desktop does not offer it.
uint interfaceVersion(const QDBusConnection& bus, const QString& interface);

} // namespace platform::portal
