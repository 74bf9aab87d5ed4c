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
