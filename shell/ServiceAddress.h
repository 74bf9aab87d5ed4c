#pragma once

#include <QString>
#include <QUrl>

// The image service's base address (a build setting), ending in "/".
inline QString serviceBaseUrl()
{
    return QStringLiteral(VANTELO_SERVICE_BASE_URL);
}

// The host part of the base address as users see it, with the port when it has one.
inline QString serviceHostText()
{
    const QUrl base(serviceBaseUrl());
    return base.port() > 0 ? base.host() + QLatin1Char(':') + QString::number(base.port())
                           : base.host();
}
