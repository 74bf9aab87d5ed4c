#pragma once

#include "upload/ProxyParameters.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

// The request line and header lines of a POST, up to and including the empty line.
// `proxyAuthorization` is the prepared "Basic ..." value, sent only through a proxy;
// `cookies` the Cookie value, sent when not empty. An https:// request goes with no proxy
// parameters: inside the tunnel the server is spoken to as directly.
// `extra` are more header lines (an uploader file's), after all of these.
using HeaderLines = QList<std::pair<QByteArray, QByteArray>>;
QByteArray requestHead(const QUrl& url, const ProxyParameters& proxy, const QByteArray& contentType,
                       qint64 contentLength, const QByteArray& proxyAuthorization,
                       const QByteArray& cookies, const HeaderLines& extra = {});

// "Basic " and the Base64 form of user name, ":" and password (RFC 7617), in the system's
// 8-bit encoding.
QByteArray basicAuthorization(const QString& username, const QString& password);
