// The installed program: the built-in service address, no state probe and no stamps.
#include "platform/Stamps.h"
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

void platform::stamp(const char*) {}
