#pragma once

#include <QString>

class SettingsMap;

// The proxy parameters of an HTTP client. An empty server means no proxy.
struct ProxyParameters
{
    QString server;
    int port = 0;
    bool basicAuthentication = false;
    QString username;
    QString password;

    bool usesProxy() const { return !server.isEmpty(); }
    bool operator==(const ProxyParameters&) const = default;
};

// The parameters the stored settings ask for (`proxy`, `proxy_serv`, `proxy_port`,
// `proxy_login`, `proxy_pass`): no proxy, a proxy, or a proxy with credentials.
// A port that is not a decimal integer throws Failure.
ProxyParameters proxyParametersFrom(const SettingsMap& settings);

// A decimal integer with an optional sign; anything else throws Failure.
int decimalInteger(const QString& text);
