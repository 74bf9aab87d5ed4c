#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// How the service is started.
struct ImageServiceStart
{
    QString proxyAuth;     // "user:password": the proxy asks for Basic authentication
    QString accounts;      // lines "login:password" the service knows from the start
    bool testMode = true;  // the control interface; off, the service runs as users run it
    QString data;          // the data folder; empty: a temporary one of its own
    QStringList arguments; // more words for the command line
};

// The tests' scripted image service (tests/support/image_service.py) in a process of its own, on a
// free port, with a proxy in front of it and a data folder of its own. Passwords reach it
// through its environment.
class ImageService
{
public:
    // `proxyAuth` "user:password" makes the proxy ask for Basic authentication.
    explicit ImageService(const QString& proxyAuth = {});
    explicit ImageService(const ImageServiceStart& start);
    ~ImageService();
    ImageService(const ImageService&) = delete;
    ImageService& operator=(const ImageService&) = delete;

    bool isRunning() const { return port_ > 0; }
    int port() const { return port_; }
    int proxyPort() const { return proxyPort_; }
    // The service over TLS, when started with --tls-cert and --tls-key; 0 otherwise.
    int tlsPort() const { return tlsPort_; }
    QString baseUrl() const; // http://127.0.0.1:PORT/
    qint64 processId() const { return process_.processId(); }
    QString dataPath() const { return dataPath_; }

    // The next answer(s) on a path: see the control interface in the script.
    void next(const QJsonObject& behaviour);
    void addAccount(const QString& login, const QString& password);
    // An account known by the digest the program must send for it.
    void addAccountDigest(const QString& login, const QByteArray& digest);
    void reset();

    struct Request
    {
        QString via; // "service" or "proxy"
        QByteArray raw;
    };
    QList<Request> requests() const;
    QJsonArray uploads() const;
    QByteArray picture(const QString& name) const;

    // A plain GET on the service; the whole answer, head included.
    QByteArray get(const QString& path) const;

private:
    QByteArray control(const QByteArray& method, const QString& what,
                       const QByteArray& body = {}) const;

    QTemporaryDir data_;
    QString dataPath_;
    QProcess process_;
    int port_ = 0;
    int proxyPort_ = 0;
    int tlsPort_ = 0;
};

// Points the program under test at a service: a test run (VANTELO_PROBE) with
// VANTELO_SERVICE_URL; both are restored afterwards.
class ServiceAddressForTest
{
public:
    ServiceAddressForTest(const QString& baseUrl, const QString& probePath);
    ~ServiceAddressForTest();
    ServiceAddressForTest(const ServiceAddressForTest&) = delete;
    ServiceAddressForTest& operator=(const ServiceAddressForTest&) = delete;

private:
    QByteArray oldProbe_;
    QByteArray oldUrl_;
};

// The body of an HTTP answer (after the empty line).
QByteArray answerBody(const QByteArray& answer);
// A plain GET on 127.0.0.1:port; the whole answer, head included.
QByteArray plainGet(int port, const QString& path);
// Ends a service's process: asked first, then killed.
void stopService(QProcess& process);

} // namespace testsupport
