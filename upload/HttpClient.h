#pragma once

#include "upload/CookieJar.h"
#include "upload/ProxyParameters.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <utility>

class MultipartBody;

// Our HTTP/1.0 client: it writes the request's bytes itself over a TCP socket of its own for
// each request, and reads the answer with a well-kept parser. An https:// address is reached
// over TLS (Qt's own, so every platform's backend serves), its certificate checked against the
// system's trust store and an optional CA file; through a proxy it goes in a CONNECT tunnel. A post
// waits in a nested event loop, so windows, timers and the tray keep working meanwhile.
//
// A client that may be replaced while one of its posts waits must be held by a shared
// pointer for the duration of the post.
class HttpClient : public QObject
{
public:
    struct Result
    {
        bool posted = false;  // a 2xx answer arrived in full
        bool aborted = false; // the wait was ended from outside (the program is closing)
        int status = 0;       // the answer's status, 0 when none arrived
        bool tooLong = false; // the answer's body went past maxReplyBody and was not read on
        QByteArray reply;     // the body of a 2xx answer, byte for byte
        QString failure;      // why the post failed
        // When the server's certificate was refused: why, in words for the user (one line
        // per reason). Empty otherwise.
        QString certificateProblem;
    };

    // The service answers with one line; anything longer than this is not read.
    static constexpr std::uint64_t maxReplyBody = std::uint64_t{4} * 1024 * 1024;

    HttpClient();
    ~HttpClient() override;

    // A change of any parameter forgets the authorization prepared from earlier values.
    void setProxy(const ProxyParameters& proxy);
    const ProxyParameters& proxy() const { return proxy_; }
    void setConnectTimeout(std::chrono::milliseconds limit) { connectTimeout_ = limit; }
    // A PEM file of certificates trusted besides the system's (a private CA, a self-signed
    // server); empty for the system's alone. A file that holds none fails every https post.
    void setCaFile(const QString& path) { caFile_ = path; }
    const QString& caFile() const { return caFile_; }

    // Posts the body to `url` (http:// or https://) on a new connection; returns when the
    // answer is in or the post failed. Redirects are not followed; a status outside 2xx fails.
    Result post(const QUrl& url, const MultipartBody& body);

    // What a post to another server than ours may add: header lines after ours, and the body
    // of an answer outside 2xx kept in `reply` (the post still fails), for its error text.
    struct Extras
    {
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool keepErrorBody = false;
    };
    Result post(const QUrl& url, const MultipartBody& body, const Extras& extras);

    const CookieJar& cookies() const { return cookies_; }

private:
    ProxyParameters proxy_;
    QByteArray preparedAuthorization_;
    CookieJar cookies_;
    QString caFile_;
    std::chrono::milliseconds connectTimeout_{std::chrono::seconds(120)};
};
