/*
 * Reads the stored proxy settings into a ProxyParameters that keeps its defaults, meaning no
 * proxy, unless the switch is on and both server and port are filled in.
 */
#include "upload/ProxyParameters.h"

#include "settings/SettingsMap.h"
#include "shell/Failure.h"

int decimalInteger(const QString& text)
{
    bool ok = false;
    int value = 0;
    // toInt would also take surrounding spaces; the stored text must be the number alone.
    const bool plain = !text.isEmpty() && !text.at(0).isSpace() && !text.back().isSpace();
    // A text that fails this test leaves ok false, so it ends in the same Failure as letters or a
    // number too large for int, such as 2147483648.
    if (plain)
        value = text.toInt(&ok, 10);
    if (!ok)
        throw Failure(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

ProxyParameters proxyParametersFrom(const SettingsMap& settings)
{
    ProxyParameters p;
    const QString server = settings.get(QStringLiteral("proxy_serv")).text();
    const QString port = settings.get(QStringLiteral("proxy_port")).text();
    if (!settings.get(QStringLiteral("proxy")).isOn() || server.isEmpty() || port.isEmpty())
        return p;
    p.server = server;
    // Converted only after the checks above, so a malformed port does not throw while the proxy is
    // off.
    p.port = decimalInteger(port);
    const QString login = settings.get(QStringLiteral("proxy_login")).text();
    const QString password = settings.get(QStringLiteral("proxy_pass")).text();
    // A login without a password, or the reverse, gives a proxy without credentials.
    if (!login.isEmpty() && !password.isEmpty()) {
        p.basicAuthentication = true;
        p.username = login;
        p.password = password;
    }
    return p;
}
