#include "platform/SettingsStore.h"
#include "settings/SettingsMap.h"
#include "shell/MainForm.h"
#include "upload/HttpClient.h"
#include "upload/ProxyParameters.h"

// Copies the stored proxy settings onto the current client, and the CA file its https posts
// trust besides the system (the user's, else the administrator's). A port that is not a
// number throws; the caller reports it.
void TMainForm::ApplyProxySettings()
{
    if (!IdHTTP1)
        IdHTTP1 = std::make_shared<HttpClient>();
    QString caFile = settings().get(QStringLiteral("service_ca")).text();
    if (caFile.isEmpty())
        caFile = platform::machineSetting(QStringLiteral("Vantelo"), QStringLiteral("Account"),
                                          QStringLiteral("service_ca"));
    IdHTTP1->setCaFile(caFile);
    IdHTTP1->setProxy(proxyParametersFrom(settings()));
}
