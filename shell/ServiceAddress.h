#pragma once

#include <QString>
#include <QUrl>

// The image service's base address (a build setting), ending in "/".
// A test run (VANTELO_PROBE set) may name a test instance of the service in
// VANTELO_SERVICE_URL, so tests run their own service on a free port and never meet a
// service the user runs on the default one. Outside a test run the variable is ignored.
inline QString serviceBaseUrl()
{
    if (qEnvironmentVariableIsSet("VANTELO_PROBE")) {
        QString test = qEnvironmentVariable("VANTELO_SERVICE_URL");
        if (test.startsWith(QLatin1String("http://")) && test.endsWith(QLatin1Char('/')) &&
            test.size() > 8)
            return test;
    }
    return QStringLiteral(VANTELO_SERVICE_BASE_URL);
}

// The host part of the base address as users see it, with the port when it has one.
inline QString serviceHostText()
{
    const QUrl base(serviceBaseUrl());
    return base.port() > 0 ? base.host() + QLatin1Char(':') + QString::number(base.port())
                           : base.host();
}
