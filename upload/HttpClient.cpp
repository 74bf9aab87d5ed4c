#include "upload/HttpClient.h"

#include "upload/MultipartBody.h"
#include "upload/RequestHead.h"

#include <QEventLoop>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <functional>
#include <optional>

namespace http = boost::beast::http;

namespace {

// How much of the body is handed to the socket at a time, and how much may wait in its
// buffer: the file's bytes are streamed, not copied whole into the socket.
constexpr qint64 chunkSize = qint64{256} * 1024;
constexpr qint64 maxQueued = qint64{1024} * 1024;
// How much of the answer may wait unread in the socket: a huge answer is read as it comes,
// never gathered whole.
constexpr qint64 readBufferSize = qint64{64} * 1024;
// A proxy's answer to CONNECT is a head alone; one longer than this is no such answer.
constexpr qsizetype maxTunnelAnswer = 64 * 1024;

// What an https:// post needs besides the request: whom the certificate must name, what it is
// checked against, and the CONNECT request when a proxy stands between.
struct TlsRoute
{
    QString peerName;
    QSslConfiguration configuration;
    QByteArray tunnelRequest; // empty: straight to the server
};

// The refused certificate's reasons in the user's words, each once, one per line.
QString certificateReasons(const QList<QSslError>& errors)
{
    QStringList reasons;
    const auto add = [&](const QString& reason) {
        if (!reasons.contains(reason))
            reasons.append(reason);
    };
    for (const QSslError& e : errors) {
        switch (e.error()) {
        case QSslError::CertificateExpired:
            add(QStringLiteral("The server's certificate has expired."));
            break;
        case QSslError::CertificateNotYetValid:
            add(QStringLiteral("The server's certificate is not valid yet."));
            break;
        case QSslError::HostNameMismatch:
            add(QStringLiteral("The server's certificate is for a different name."));
            break;
        case QSslError::CertificateRevoked:
            add(QStringLiteral("The server's certificate has been revoked."));
            break;
        default:
            add(QStringLiteral("The server's certificate is not trusted."));
            break;
        }
    }
    return reasons.join(QLatin1Char('\n'));
}

// One request and its answer, on a connection of its own.
class Exchange
{
public:
    Exchange(QList<QByteArray> pieces, std::chrono::milliseconds connectTimeout,
             std::function<void(const QByteArray&)> onCookie, std::optional<TlsRoute> tls,
             bool keepErrorBody)
        : pieces_(std::move(pieces)), onCookie_(std::move(onCookie)), tls_(std::move(tls)),
          keepErrorBody_(keepErrorBody)
    {
        // The head first, on its own: its length is checked against the cap before any of
        // the body is taken (this Boost forgets a length over the limit when body bytes
        // follow in the same read).
        parser_.eager(false);
        parser_.header_limit(64 * 1024);
        // An explicit limit: this Boost treats "no limit" as exceeded once a head with a
        // length arrives without its body.
        parser_.body_limit(HttpClient::maxReplyBody);
        socket_.setReadBufferSize(readBufferSize);
        connectTimer_.setSingleShot(true);
        connectTimer_.setInterval(connectTimeout);
        QObject::connect(&connectTimer_, &QTimer::timeout,
                         [this] { fail(QStringLiteral("connect timed out")); });
        QObject::connect(&socket_, &QSslSocket::connected, [this] { connected(); });
        QObject::connect(&socket_, &QSslSocket::encrypted, [this] {
            connectTimer_.stop();
            phase_ = Phase::Request;
            writeMore();
        });
        QObject::connect(&socket_, &QSslSocket::bytesWritten, [this] { writeMore(); });
        QObject::connect(&socket_, &QSslSocket::readyRead, [this] { readMore(); });
        QObject::connect(&socket_, &QSslSocket::disconnected, [this] { endOfInput(); });
        // The errors are not ignored: the handshake fails after them, and its failure says why.
        QObject::connect(&socket_, &QSslSocket::sslErrors, [this](const QList<QSslError>& errors) {
            result_.certificateProblem = certificateReasons(errors);
        });
        QObject::connect(
            &socket_, &QSslSocket::errorOccurred, [this](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::RemoteHostClosedError && phase_ == Phase::Request)
                    endOfInput();
                else if (error == QAbstractSocket::RemoteHostClosedError)
                    fail(QStringLiteral("connection closed before an answer"));
                else
                    fail(socket_.errorString());
            });
    }

    ~Exchange() { stop(); }

    HttpClient::Result run(const QString& host, int port)
    {
        if (port < 1 || port > 65535) {
            result_.failure = QStringLiteral("port %1 out of range").arg(port);
            return result_;
        }
        QEventLoop loop;
        loop_ = &loop;
        connectTimer_.start();
        socket_.connectToHost(host, static_cast<quint16>(port));
        if (!done_)
            loop.exec();
        loop_ = nullptr;
        if (!done_) {
            // The loop was ended from outside: every loop ends when the program quits.
            result_.aborted = true;
            result_.failure = QStringLiteral("aborted");
            stop();
        }
        return result_;
    }

private:
    // Where the connection stands: the request's bytes go out only once it is the server's
    // own (after the tunnel and the handshake, for https).
    enum class Phase { Connecting, Tunnel, Handshake, Request };

    void connected()
    {
        if (done_)
            return;
        if (!tls_) {
            connectTimer_.stop();
            phase_ = Phase::Request;
            writeMore();
            return;
        }
        socket_.setSslConfiguration(tls_->configuration);
        socket_.setPeerVerifyName(tls_->peerName);
        if (!tls_->tunnelRequest.isEmpty()) {
            phase_ = Phase::Tunnel;
            if (socket_.write(tls_->tunnelRequest) != tls_->tunnelRequest.size())
                fail(socket_.errorString());
            return;
        }
        startHandshake();
    }

    void startHandshake()
    {
        phase_ = Phase::Handshake;
        socket_.startClientEncryption();
    }

    // The proxy's answer to CONNECT: a 2xx opens the tunnel, anything else fails the post
    // as a status outside 2xx does.
    void readTunnelAnswer()
    {
        tunnelAnswer_ += socket_.readAll();
        const qsizetype end = tunnelAnswer_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (tunnelAnswer_.size() > maxTunnelAnswer)
                fail(QStringLiteral("the proxy's answer to CONNECT is too long"));
            return;
        }
        const QList<QByteArray> words =
            tunnelAnswer_.left(tunnelAnswer_.indexOf("\r\n")).split(' ');
        bool ok = false;
        const int status =
            words.size() >= 2 && words.at(0).startsWith("HTTP/1.") ? words.at(1).toInt(&ok) : 0;
        if (!ok || status < 200 || status > 299) {
            result_.status = ok ? status : 0;
            fail(ok ? QStringLiteral("the proxy answered CONNECT with status %1").arg(status)
                    : QStringLiteral("the proxy's answer to CONNECT is not HTTP"));
            return;
        }
        // Nothing may follow the head before the handshake: the server speaks first after it.
        if (tunnelAnswer_.size() > end + 4) {
            fail(QStringLiteral("the proxy sent data into the tunnel before the handshake"));
            return;
        }
        tunnelAnswer_.clear();
        startHandshake();
    }

    void writeMore()
    {
        if (done_ || phase_ != Phase::Request)
            return;
        while (index_ < pieces_.size() && socket_.bytesToWrite() < maxQueued) {
            const QByteArray& piece = pieces_.at(index_);
            const qint64 n = std::min<qint64>(chunkSize, piece.size() - offset_);
            if (n > 0 && socket_.write(piece.constData() + offset_, n) != n) {
                fail(socket_.errorString());
                return;
            }
            offset_ += n;
            if (offset_ >= piece.size()) {
                ++index_;
                offset_ = 0;
            }
        }
    }

    void readMore()
    {
        if (done_)
            return;
        if (phase_ == Phase::Tunnel) {
            readTunnelAnswer();
            return;
        }
        if (phase_ != Phase::Request)
            return;
        input_ += socket_.readAll();
        parse();
    }

    void parse()
    {
        while (!done_ && !input_.isEmpty() && !parser_.is_done()) {
            boost::system::error_code ec;
            const std::size_t used = parser_.put(
                boost::asio::buffer(input_.constData(), static_cast<std::size_t>(input_.size())),
                ec);
            input_.remove(0, static_cast<qsizetype>(used));
            if (ec == http::error::need_more)
                break;
            if (ec) {
                headerRead();
                fail(ec);
                return;
            }
            headerRead();
            if (used == 0)
                break;
        }
        headerRead();
        if (!done_ && parser_.is_done())
            succeed();
    }

    // Once the header is in: keep its cookies, and give up at once on a status outside 2xx.
    void headerRead()
    {
        if (done_ || headerSeen_ || !parser_.is_header_done())
            return;
        headerSeen_ = true;
        const auto& message = parser_.get();
        for (const auto& field : message) {
            if (field.name() == http::field::set_cookie)
                onCookie_(
                    QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size())));
        }
        result_.status = static_cast<int>(message.result_int());
        if (result_.status < 200 || result_.status > 299) {
            if (!keepErrorBody_) {
                fail(QStringLiteral("status %1").arg(result_.status));
                return;
            }
            errorStatus_ = true;
        }
        if (const auto length = parser_.content_length();
            length && *length > HttpClient::maxReplyBody) {
            fail(http::error::body_limit);
            return;
        }
        // Room for the whole body at once: growing by doubling would hold two copies at a time.
        // Pages are taken only as the body fills them.
        parser_.get().body().reserve(
            static_cast<std::size_t>(parser_.content_length().value_or(HttpClient::maxReplyBody)));
        parser_.eager(true);
    }

    void endOfInput()
    {
        if (done_)
            return;
        if (phase_ != Phase::Request) {
            fail(QStringLiteral("connection closed before an answer"));
            return;
        }
        input_ += socket_.readAll();
        parse();
        if (done_)
            return;
        if (!parser_.got_some()) {
            fail(QStringLiteral("connection closed before an answer"));
            return;
        }
        boost::system::error_code ec;
        parser_.put_eof(ec);
        if (ec) {
            fail(ec);
            return;
        }
        headerRead();
        if (!done_)
            succeed();
    }

    void succeed()
    {
        const std::string& body = parser_.get().body();
        result_.posted = !errorStatus_;
        result_.reply = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
        if (errorStatus_)
            result_.failure = QStringLiteral("status %1").arg(result_.status);
        finish();
    }

    void fail(const boost::system::error_code& ec)
    {
        if (done_)
            return;
        if (ec == http::error::body_limit) {
            result_.tooLong = true;
            fail(
                QStringLiteral("the answer is longer than %1 bytes").arg(HttpClient::maxReplyBody));
            return;
        }
        fail(QString::fromStdString(ec.message()));
    }

    void fail(const QString& why)
    {
        if (done_)
            return;
        result_.posted = false;
        result_.reply.clear();
        result_.failure = why;
        if (!result_.certificateProblem.isEmpty())
            result_.failure += QLatin1String(": ") + result_.certificateProblem;
        finish();
    }

    void finish()
    {
        done_ = true;
        stop();
        if (loop_)
            loop_->quit();
    }

    void stop()
    {
        connectTimer_.stop();
        QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
        socket_.abort();
    }

    QList<QByteArray> pieces_;
    qsizetype index_ = 0;
    qint64 offset_ = 0;
    std::function<void(const QByteArray&)> onCookie_;
    std::optional<TlsRoute> tls_;
    bool keepErrorBody_ = false;
    bool errorStatus_ = false; // kept on reading an answer outside 2xx, for its body
    Phase phase_ = Phase::Connecting;
    QByteArray tunnelAnswer_;
    QSslSocket socket_;
    QTimer connectTimer_;
    QByteArray input_;
    http::response_parser<http::string_body> parser_;
    QEventLoop* loop_ = nullptr;
    bool headerSeen_ = false;
    bool done_ = false;
    HttpClient::Result result_;
};

} // namespace

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

void HttpClient::setProxy(const ProxyParameters& proxy)
{
    if (proxy == proxy_)
        return;
    proxy_ = proxy;
    preparedAuthorization_.clear();
}

namespace {

QByteArray authority(const QUrl& url, int port)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    return host + ':' + QByteArray::number(port);
}

// The CONNECT request that opens a tunnel to the server, with the proxy's authorization.
QByteArray tunnelRequest(const QUrl& url, int port, const QByteArray& authorization)
{
    const QByteArray where = authority(url, port);
    QByteArray head = "CONNECT " + where + " HTTP/1.0\r\n";
    head += "Host: " + where + "\r\n";
    head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!authorization.isEmpty())
        head += "Proxy-Authorization: " + authorization + "\r\n";
    head += "\r\n";
    return head;
}

} // namespace

HttpClient::Result HttpClient::post(const QUrl& url, const MultipartBody& body)
{
    return post(url, body, Extras{});
}

HttpClient::Result HttpClient::post(const QUrl& url, const MultipartBody& body,
                                    const Extras& extras)
{
    // The request is fixed here: later changes of the parameters do not reach a post that
    // is under way.
    const ProxyParameters proxy = proxy_;
    if (proxy.usesProxy() && proxy.basicAuthentication && preparedAuthorization_.isEmpty())
        preparedAuthorization_ = basicAuthorization(proxy.username, proxy.password);
    const QByteArray authorization =
        proxy.usesProxy() && proxy.basicAuthentication ? preparedAuthorization_ : QByteArray();

    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    std::optional<TlsRoute> tls;
    if (secure) {
        if (!QSslSocket::supportsSsl()) {
            Result r;
            r.failure = QStringLiteral("this system offers no TLS");
            r.certificateProblem = QStringLiteral("This system offers no TLS for https:// "
                                                  "addresses (Qt's TLS backend is missing).");
            return r;
        }
        TlsRoute route;
        route.peerName = url.host();
        route.configuration = QSslConfiguration::defaultConfiguration();
        route.configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        route.configuration.setProtocol(QSsl::TlsV1_2OrLater);
        if (!caFile_.isEmpty()) {
            const QList<QSslCertificate> own = QSslCertificate::fromPath(caFile_, QSsl::Pem);
            if (own.isEmpty()) {
                Result r;
                r.failure = QStringLiteral("the CA file %1 holds no certificate").arg(caFile_);
                r.certificateProblem =
                    QStringLiteral("The CA file %1 cannot be read or holds no certificate.")
                        .arg(caFile_);
                return r;
            }
            route.configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + own);
        }
        if (proxy.usesProxy())
            route.tunnelRequest = tunnelRequest(url, url.port(443), authorization);
        tls = std::move(route);
    }

    // Inside a tunnel the server is spoken to as directly: the proxy's words stay outside.
    const ProxyParameters inRequest = secure ? ProxyParameters{} : proxy;
    QList<QByteArray> pieces = body.pieces();
    pieces.prepend(requestHead(url, inRequest, body.contentType(), body.size(),
                               secure ? QByteArray() : authorization, cookies_.header(),
                               extras.headers));

    Exchange exchange(
        std::move(pieces), connectTimeout_,
        [this](const QByteArray& cookie) { cookies_.receive(cookie); }, std::move(tls),
        extras.keepErrorBody);
    if (proxy.usesProxy())
        return exchange.run(proxy.server, proxy.port);
    return exchange.run(url.host(), url.port(secure ? 443 : 80));
}
