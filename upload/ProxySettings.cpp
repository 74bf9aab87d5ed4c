#include "shell/MainForm.h"
#include "upload/HttpClient.h"
#include "upload/ProxyParameters.h"

// Copies the stored proxy settings onto the current client. A port that is not a number
// throws; the caller reports it.
void TMainForm::ApplyProxySettings()
{
    if (!IdHTTP1)
        IdHTTP1 = std::make_shared<HttpClient>();
    IdHTTP1->setProxy(proxyParametersFrom(settings()));
}
