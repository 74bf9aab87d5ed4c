// The program the tests run: a test run (VANTELO_PROBE set) may name a test instance of the
// service in VANTELO_SERVICE_URL, so tests run their own service on a free port and never
// meet a service the user runs on the default one.
#include "shell/ServiceAddress.h"

QString serviceBaseUrl()
{
    if (qEnvironmentVariableIsSet("VANTELO_PROBE")) {
        QString test = qEnvironmentVariable("VANTELO_SERVICE_URL");
        if (test.startsWith(QLatin1String("http://")) && test.endsWith(QLatin1Char('/')) &&
            test.size() > 8)
            return test;
    }
    return QStringLiteral(VANTELO_SERVICE_BASE_URL);
}
