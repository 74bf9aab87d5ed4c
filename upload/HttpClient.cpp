#include "upload/HttpClient.h"

#include "upload/MultipartBody.h"
#include "upload/RequestHead.h"

#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <functional>

namespace http = boost::beast::http;

namespace {

// How much of the body is handed to the socket at a time, and how much may wait in its
// buffer: the file's bytes are streamed, not copied whole into the socket.
constexpr qint64 chunkSize = qint64{256} * 1024;
constexpr qint64 maxQueued = qint64{1024} * 1024;
// How much of the answer may wait unread in the socket: a huge answer is read as it comes,
// never gathered whole.
constexpr qint64 readBufferSize = qint64{64} * 1024;

// One request and its answer, on a connection of its own.
class Exchange
{
public:
    Exchange(QList<QByteArray> pieces, std::chrono::milliseconds connectTimeout,
             std::function<void(const QByteArray&)> onCookie)
        : pieces_(std::move(pieces)), onCookie_(std::move(onCookie))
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
        QObject::connect(&socket_, &QTcpSocket::connected, [this] {
            connectTimer_.stop();
            writeMore();
        });
        QObject::connect(&socket_, &QTcpSocket::bytesWritten, [this] { writeMore(); });
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { readMore(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { endOfInput(); });
        QObject::connect(&socket_, &QTcpSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError error) {
                             if (error == QAbstractSocket::RemoteHostClosedError)
                                 endOfInput();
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
    void writeMore()
    {
        if (done_)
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
            fail(QStringLiteral("status %1").arg(result_.status));
            return;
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
        result_.posted = true;
        result_.reply = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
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
    QTcpSocket socket_;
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

HttpClient::Result HttpClient::post(const QUrl& url, const MultipartBody& body)
{
    // The request is fixed here: later changes of the parameters do not reach a post that
    // is under way.
    const ProxyParameters proxy = proxy_;
    if (proxy.usesProxy() && proxy.basicAuthentication && preparedAuthorization_.isEmpty())
        preparedAuthorization_ = basicAuthorization(proxy.username, proxy.password);
    const QByteArray authorization =
        proxy.usesProxy() && proxy.basicAuthentication ? preparedAuthorization_ : QByteArray();

    QList<QByteArray> pieces = body.pieces();
    pieces.prepend(
        requestHead(url, proxy, body.contentType(), body.size(), authorization, cookies_.header()));

    Exchange exchange(std::move(pieces), connectTimeout_,
                      [this](const QByteArray& cookie) { cookies_.receive(cookie); });
    return proxy.usesProxy() ? exchange.run(proxy.server, proxy.port)
                             : exchange.run(url.host(), url.port(80));
}
