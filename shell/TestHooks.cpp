// The program the tests run: a test run (VANTELO_PROBE set) may name a test instance of the
// service in VANTELO_SERVICE_URL, so tests run their own service on a free port and never
// meet a service the user runs on the default one.
#include "shell/ServiceAddress.h"

QString builtInServiceBaseUrl()
{
    if (qEnvironmentVariableIsSet("VANTELO_PROBE")) {
        QString test = qEnvironmentVariable("VANTELO_SERVICE_URL");
        if ((test.startsWith(QLatin1String("http://")) ||
             test.startsWith(QLatin1String("https://"))) &&
            test.endsWith(QLatin1Char('/')) && test.size() > 9)
            return test;
    }
    return QStringLiteral(VANTELO_SERVICE_BASE_URL);
}
