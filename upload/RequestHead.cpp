#include "upload/RequestHead.h"

#include "platform/EightBitText.h"

QByteArray requestHead(const QUrl& url, const ProxyParameters& proxy, const QByteArray& contentType,
                       qint64 contentLength, const QByteArray& proxyAuthorization,
                       const QByteArray& cookies, const HeaderLines& extra)
{
    const bool viaProxy = proxy.usesProxy();
    QByteArray target = viaProxy ? url.toEncoded() : url.path(QUrl::FullyEncoded).toLatin1();
    // An uploader file's parameters ride in the query; our service's addresses have none.
    if (!viaProxy && url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // The port is named when it is not the scheme's own (80, or 443 for https).
    const int standard =
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int port = url.port(standard);
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (port != standard)
        host += ':' + QByteArray::number(port);

    QByteArray head = "POST " + target + " HTTP/1.0\r\n";
    if (!viaProxy)
        head += "Connection: keep-alive\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    if (viaProxy)
        head += "Proxy-Connection: keep-alive\r\n";
    head += "Host: " + host + "\r\n";
    head += "Accept: text/html, */*\r\n";
    head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (viaProxy && !proxyAuthorization.isEmpty())
        head += "Proxy-Authorization: " + proxyAuthorization + "\r\n";
    if (!cookies.isEmpty())
        head += "Cookie: " + cookies + "\r\n";
    for (const auto& [name, value] : extra)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

QByteArray basicAuthorization(const QString& username, const QString& password)
{
    // User "a" with password "b" gives "Basic YTpi".
    return "Basic " + platform::toEightBit(username + QLatin1Char(':') + password).toBase64();
}
