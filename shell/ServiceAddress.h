#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The image service's base address (http:// or https://, ending in "/"): the one the settings
// chose (the user's `service`, else the administrator's), else the build's. Every endpoint and
// link is formed from it.
QString serviceBaseUrl();

// The build's address (a build setting). The program the tests run may be pointed at a test
// instance of the service instead; the installed one cannot.
QString builtInServiceBaseUrl();

// The port of a user's own local image service: 20000 + (uid mod 12768), within 20000-32767,
// below the kernel's ephemeral ports; the per-user socket unit listens on the same one. Without
// a user number, the common 8642.
quint16 localServicePort(std::optional<unsigned> userNumber);

// The local service of the user the program runs as, the build's address unless the build
// names another: http://127.0.0.1:PORT/.
QString localServiceBaseUrl();

// Why nothing may be sent to the service at `base` now, or nothing. Only the user's own local
// service is checked (with no proxy in between): its port must be held by this user alone,
// never by another user's service that took it first.
std::optional<QString> untrustedLocalServiceText(const QString& base, bool throughProxy);

// Set by every load of the settings: the address they name, or empty for the build's.
void chooseServiceBaseUrl(const QString& address);

// A typed address as it is stored and used: http:// or https://, a host, no user, query or
// fragment, a "/" added at the end when missing. Nothing when the text is no such address.
std::optional<QString> serviceAddressFrom(const QString& text);

// What the user is told about a text that serviceAddressFrom refuses.
QString malformedServiceAddressText(const QString& text);

// The host part of the base address as users see it, with the port when it has one.
inline QString serviceHostText()
{
    const QUrl base(serviceBaseUrl());
    return base.port() > 0 ? base.host() + QLatin1Char(':') + QString::number(base.port())
                           : base.host();
}
