// The installed program: the built-in service address, no state probe and no stamps.
#include "platform/Stamps.h"
#include "shell/ServiceAddress.h"
#include "shell/TestProbe.h"

QString builtInServiceBaseUrl()
{
    const QString built = QStringLiteral(VANTELO_SERVICE_BASE_URL);
    return built.isEmpty() ? localServiceBaseUrl() : built;
}

TestProbe* TestProbe::startFromEnvironment(TMainForm*)
{
    return nullptr;
}

void platform::stamp(const char*) {}
