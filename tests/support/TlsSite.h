#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A certificate authority of the test's own, made with openssl: its CA certificate, and
// servers' certificates it signs on request.
class TestAuthority
{
public:
    explicit TestAuthority(const QString& name);
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString caFile() const;

    struct Leaf
    {
        QString certificate; // PEM
        QString key;         // PEM
    };
    // A server certificate for `altNames` (subjectAltName words: "IP:127.0.0.1,DNS:x"), valid
    // from `start` to `end` (openssl's YYYYMMDDHHMMSSZ); empty: from now for a month.
    Leaf issue(const QString& tag, const QString& altNames, const QString& start = {},
               const QString& end = {});

private:
    bool openssl(const QStringList& arguments);

    QTemporaryDir dir_;
    QString error_;
};

// Debian's nginx on a free port of 127.0.0.1 with the packaged TLS server block, with the
// test's certificate, in front of a service on `backendPort`.
class TlsSite
{
public:
    // `port` 0: a free one.
    TlsSite(const TestAuthority::Leaf& leaf, int backendPort, int port = 0);
    ~TlsSite();
    TlsSite(const TlsSite&) = delete;
    TlsSite& operator=(const TlsSite&) = delete;

    bool isRunning() const { return running_; }
    int port() const { return port_; }
    int plainPort() const { return plainPort_; }
    QString baseUrl() const; // https://127.0.0.1:PORT/
    QString errorLog() const;

private:
    QTemporaryDir prefix_;
    QProcess process_;
    int port_ = 0;
    int plainPort_ = 0;
    bool running_ = false;
};

// A port of 127.0.0.1 that nobody listens on at the moment.
int freeLocalPort();

} // namespace testsupport
