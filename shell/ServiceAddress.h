#pragma once

#include <QString>
#include <QUrl>

// The image service's base address (a build setting), ending in "/". The program the tests
// run may be pointed at a test instance of the service instead; the installed one cannot.
QString serviceBaseUrl();

// The host part of the base address as users see it, with the port when it has one.
inline QString serviceHostText()
{
    const QUrl base(serviceBaseUrl());
    return base.port() > 0 ? base.host() + QLatin1Char(':') + QString::number(base.port())
                           : base.host();
}
