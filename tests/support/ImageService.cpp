/*
 * Runs a Python image service as a child process for the tests and talks to it over plain sockets
 * on the local machine. The constructor starts it and learns its ports from its output; every
 * later call depends on those. Test set-up and inspection go through `control`, which posts or
 * fetches JSON below `/_control/`, while `get` and `picture` read as a client would. A separate
 * guard points the program's environment variables at a service for as long as it lives.
 */
#include "support/ImageService.h"
#include "support/BuildPaths.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace testsupport {

namespace {

ImageServiceStart withProxyAuth(const QString& proxyAuth)
{
    ImageServiceStart start;
    start.proxyAuth = proxyAuth;
    return start;
}

} // namespace

ImageService::ImageService(const QString& proxyAuth) : ImageService(withProxyAuth(proxyAuth)) {}

// `dataPath_` may take the path of `data_`, so `data_` has to be constructed first.
ImageService::ImageService(const ImageServiceStart& start)
    : dataPath_(start.data.isEmpty() ? data_.path() : start.data)
{
    // Port 0 lets the system pick free ports, so several services can run side by side. The
    // numbers chosen are read from the output below.
    QStringList args{(testsupport::sourceDir() + QStringLiteral("/tests/support/image_service.py")),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--proxy-port"),
                     QStringLiteral("0"),
                     QStringLiteral("--data"),
                     dataPath_};
    if (start.testMode)
        args << QStringLiteral("--test");
    args << start.arguments;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values inherited from the surrounding shell are dropped first, so the service sees these
    // variables only when the test asked for them.
    env.remove(QStringLiteral("IMAGE_SERVICE_PROXY_AUTH"));
    env.remove(QStringLiteral("IMAGE_SERVICE_ACCOUNTS"));
    if (!start.proxyAuth.isEmpty())
        env.insert(QStringLiteral("IMAGE_SERVICE_PROXY_AUTH"), start.proxyAuth);
    if (!start.accounts.isEmpty())
        env.insert(QStringLiteral("IMAGE_SERVICE_ACCOUNTS"), start.accounts);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("python3"), args);
    QByteArray out;
    // The output may arrive in pieces, so it is collected until the proxy line is there. The check
    // for a final newline keeps a port number from being read half-written. After 15 seconds the
    // wait ends and the lines received so far are used.
    waitFor(
        [&] {
            process_.waitForReadyRead(50);
            out += process_.readAllStandardOutput();
            return out.contains("proxy ") && out.endsWith('\n');
        },
        15000);
    // A line such as "proxy 40123" splits into the name and the port. `value` gives an empty entry
    // for a missing word, so blank lines match nothing.
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "service")
            port_ = words.value(1).toInt();
        else if (words.value(0) == "proxy")
            proxyPort_ = words.value(1).toInt();
        else if (words.value(0) == "tls")
            tlsPort_ = words.value(1).toInt();
    }
}

ImageService::~ImageService()
{
    stopService(process_);
}

// Asks the process to end and gives it 5 seconds before killing it. A process that is not running
// is left alone, so a second call does no harm.
void stopService(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

QString ImageService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

QByteArray ImageService::get(const QString& path) const
{
    return plainGet(port_, path);
}

// Returns the whole answer, headers included, or nothing when no connection comes up within 5
// seconds. `path` goes in without a leading slash, as the request line already has one.
QByteArray plainGet(int port, const QString& path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /" + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // HTTP/1.0 marks the end of the answer by closing the connection, so this reads until then or
    // until 10 seconds pass in silence. The read after the loop picks up bytes that came together
    // with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer;
}

// Returns only the body; the status line is dropped with the headers. An unreachable service gives
// an empty result, which the JSON callers turn into an empty list.
QByteArray ImageService::control(const QByteArray& method, const QString& what,
                                 const QByteArray& body) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(method + " /_control/" + what.toLatin1() +
                 " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answerBody(answer);
}

void ImageService::next(const QJsonObject& behaviour)
{
    control("POST", QStringLiteral("next"), QJsonDocument(behaviour).toJson());
}

void ImageService::addAccount(const QString& login, const QString& password)
{
    control("POST", QStringLiteral("account"),
            QJsonDocument(QJsonObject{{QStringLiteral("login"), login},
                                      {QStringLiteral("password"), password}})
                .toJson());
}

void ImageService::addAccountDigest(const QString& login, const QByteArray& digest)
{
    control("POST", QStringLiteral("account"),
            QJsonDocument(QJsonObject{{QStringLiteral("login"), login},
                                      {QStringLiteral("digest"), QString::fromLatin1(digest)}})
                .toJson());
}

void ImageService::reset()
{
    control("POST", QStringLiteral("reset"));
}

// The raw requests travel as hex because JSON text cannot hold arbitrary bytes: "474554" becomes
// "GET" again.
QList<ImageService::Request> ImageService::requests() const
{
    QList<Request> out;
    const QJsonArray all =
        QJsonDocument::fromJson(control("GET", QStringLiteral("requests"))).array();
    for (const QJsonValue& v : all) {
        const QJsonObject o = v.toObject();
        out.append({o.value(QStringLiteral("via")).toString(),
                    QByteArray::fromHex(o.value(QStringLiteral("raw_hex")).toString().toLatin1())});
    }
    return out;
}

QJsonArray ImageService::uploads() const
{
    return QJsonDocument::fromJson(control("GET", QStringLiteral("uploads"))).array();
}

QByteArray ImageService::picture(const QString& name) const
{
    return answerBody(get(QStringLiteral("i/") + name));
}

// The body starts after the first blank line. In "HTTP/1.0 200 OK\r\n\r\nab" that is found at 15,
// so the body begins at 19. Without a blank line the result is empty.
QByteArray answerBody(const QByteArray& answer)
{
    const qsizetype at = answer.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : answer.mid(at + 4);
}

// The old values are saved before the new ones are set. The environment belongs to the whole
// process, so programs started meanwhile inherit it, and nested guards must end in reverse order.
ServiceAddressForTest::ServiceAddressForTest(const QString& baseUrl, const QString& probePath)
    : oldProbe_(qgetenv("VANTELO_PROBE")), oldUrl_(qgetenv("VANTELO_SERVICE_URL"))
{
    qputenv("VANTELO_PROBE", probePath.toLocal8Bit());
    qputenv("VANTELO_SERVICE_URL", baseUrl.toLocal8Bit());
}

ServiceAddressForTest::~ServiceAddressForTest()
{
    for (const auto& [name, old] :
         {std::pair{"VANTELO_PROBE", oldProbe_}, std::pair{"VANTELO_SERVICE_URL", oldUrl_}}) {
        // An empty old value counts as unset, so a variable that was set but empty before is
        // removed here.
        if (old.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, old);
    }
}

} // namespace testsupport
