/*
 * Decides which base address the program's service requests use, and checks addresses typed by the
 * user. An address chosen by the settings overrides the built-in one, and an empty choice brings
 * the built-in one back. For a service on this machine it also derives a port per user and tests
 * who listens there.
 */
#include "shell/ServiceAddress.h"

#include "platform/LocalService.h"

namespace {

// The address of the last settings load, for the whole program, as the settings map is.
QString& chosenAddress()
{
    static QString address;
    return address;
}

} // namespace

QString serviceBaseUrl()
{
    const QString& chosen = chosenAddress();
    return chosen.isEmpty() ? builtInServiceBaseUrl() : chosen;
}

void chooseServiceBaseUrl(const QString& address)
{
    chosenAddress() = address;
}

std::optional<QString> serviceAddressFrom(const QString& text)
{
    if (text.isEmpty() || text != text.trimmed())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    // The scheme as it is written: the service's replies are matched in lower case.
    if (!text.startsWith(url.scheme() + QStringLiteral("://")))
        return std::nullopt;
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QString address = url.toString(QUrl::FullyEncoded);
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return address;
}

QString malformedServiceAddressText(const QString& text)
{
    return QStringLiteral("\"%1\" is not a service address. It must start with http:// or "
                          "https:// and name the server, for example "
                          "https://shots.example.org/.")
        .arg(text);
}

quint16 localServicePort(std::optional<unsigned> userNumber)
{
    // The remainder keeps the port within 20000 to 32767: user 1000 gets 21000, and user 12768
    // wraps round to 20000, so two users can share a port. Without a user number the port is 8642.
    return userNumber ? quint16(20000 + *userNumber % 12768) : quint16(8642);
}

QString localServiceBaseUrl()
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(localServicePort(platform::userNumber()));
}

std::optional<QString> untrustedLocalServiceText(const QString& base, bool throughProxy)
{
    // No text means no objection. The listener is tested just for a direct connection to this
    // user's own local address, compared as exact text, closing slash included.
    if (throughProxy || !platform::userNumber() || base != localServiceBaseUrl())
        return std::nullopt;
    const quint16 port = localServicePort(platform::userNumber());
    switch (platform::loopbackListener(port)) {
    case platform::LoopbackListener::Mine:
        return std::nullopt;
    case platform::LoopbackListener::Others:
        return QStringLiteral("Another user's program listens on 127.0.0.1:%1, the port of your "
                              "own image service. Nothing was sent to it.")
            .arg(port);
    case platform::LoopbackListener::None:
        break;
    }
    return QStringLiteral("Can't connect to %1: your image service is not running (start it "
                          "with \"systemctl --user start vantelo-image-service.socket\").")
        .arg(base);
}
