// The installed program: the built-in service address and no state probe.
#include "shell/ServiceAddress.h"
#include "shell/TestProbe.h"

QString builtInServiceBaseUrl()
{
    return QStringLiteral(VANTELO_SERVICE_BASE_URL);
}

TestProbe* TestProbe::startFromEnvironment(TMainForm*)
{
    return nullptr;
}
