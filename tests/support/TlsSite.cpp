/*
 * Sets up HTTPS for tests in temporary folders, with the openssl and nginx programs doing the
 * work. A TestAuthority first makes its own CA key and certificate, then signs a leaf certificate
 * for each issue() call; after the first openssl failure it keeps that error and runs nothing
 * more, so ok() can be checked once at the end. The leaf's two file paths go to a TlsSite, which
 * rewrites the packaged server block for local ports, starts nginx on it and waits until the TLS
 * port accepts connections. The TestAuthority has to outlive nginx's start, because its folder
 * holds the certificate and key that nginx loads.
 */
#include "support/TlsSite.h"

#include "support/BuildPaths.h"
#include "support/ImageService.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace testsupport {

namespace {

// Compares the written count with the UTF-8 size, not the character count: "é" is one character
// but two bytes.
bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(text.toUtf8()) == text.toUtf8().size();
}

// A file that cannot be opened reads as a null string, the same to isEmpty() as an empty file.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

int freeLocalPort()
{
    // Listening on port 0 makes the system pick an unused port. The probe closes on return, which
    // leaves the number free for nginx to bind; 0 means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

TestAuthority::TestAuthority(const QString& name)
{
    const QString d = dir_.path();
    // `openssl ca` needs its database and serial files to exist beforehand; an empty database
    // means nothing has been issued yet.
    writeText(d + QStringLiteral("/index.txt"), QString());
    writeText(d + QStringLiteral("/serial"), QStringLiteral("1000\n"));
    // The one arg() fills every %1 with the folder. `copy_extensions = copy` carries the
    // subjectAltName from the request into the certificate, and `unique_subject = no` lets the
    // same tag be issued twice.
    writeText(d + QStringLiteral("/ca.cnf"),
              QStringLiteral("[ca]\ndefault_ca = own\n[own]\ndatabase = %1/index.txt\n"
                             "new_certs_dir = %1\nserial = %1/serial\nprivate_key = %1/ca.key\n"
                             "certificate = %1/ca.pem\ndefault_md = sha256\ndefault_days = 30\n"
                             "policy = anything\ncopy_extensions = copy\nunique_subject = no\n"
                             "x509_extensions = leaf\n[anything]\ncommonName = supplied\n"
                             "[leaf]\nbasicConstraints = CA:FALSE\n"
                             "keyUsage = digitalSignature, keyEncipherment\n"
                             "extendedKeyUsage = serverAuth\n")
                  .arg(d));
    // `-nodes` leaves the key unencrypted, so neither signing nor nginx stops to ask for a
    // passphrase.
    openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), d + QStringLiteral("/ca.key"), QStringLiteral("-out"),
             d + QStringLiteral("/ca.pem"), QStringLiteral("-days"), QStringLiteral("30"),
             QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

QString TestAuthority::caFile() const
{
    return dir_.path() + QStringLiteral("/ca.pem");
}

bool TestAuthority::openssl(const QStringList& arguments)
{
    if (!error_.isEmpty())
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    // A start failure, a timeout, a crash and a non-zero exit all end here. The message begins
    // with the subcommand, as in "openssl req: ...", so error_ is never empty after a failure.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        error_ = QStringLiteral("openssl %1: %2")
                     .arg(arguments.value(0), QString::fromUtf8(p.readAll()));
    return error_.isEmpty();
}

// The tag names the files and the common name, so a repeated tag overwrites the earlier key and
// certificate. The paths come back even when openssl failed; only ok() tells.
TestAuthority::Leaf TestAuthority::issue(const QString& tag, const QString& altNames,
                                         const QString& start, const QString& end)
{
    const QString d = dir_.path() + QLatin1Char('/') + tag;
    openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), d + QStringLiteral(".key"), QStringLiteral("-out"),
             d + QStringLiteral(".csr"), QStringLiteral("-subj"), QStringLiteral("/CN=") + tag,
             QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + altNames});
    QStringList sign{QStringLiteral("ca"),
                     QStringLiteral("-batch"),
                     QStringLiteral("-notext"),
                     QStringLiteral("-config"),
                     dir_.path() + QStringLiteral("/ca.cnf"),
                     QStringLiteral("-in"),
                     d + QStringLiteral(".csr"),
                     QStringLiteral("-out"),
                     d + QStringLiteral(".pem")};
    // Dates given here take the place of the 30 days in ca.cnf, which allows expired or not yet
    // valid certificates.
    if (!start.isEmpty())
        sign << QStringLiteral("-startdate") << start;
    if (!end.isEmpty())
        sign << QStringLiteral("-enddate") << end;
    openssl(sign);
    return {d + QStringLiteral(".pem"), d + QStringLiteral(".key")};
}

TlsSite::TlsSite(const TestAuthority::Leaf& leaf, int backendPort, int port)
    : port_(port > 0 ? port : freeLocalPort()), plainPort_(freeLocalPort())
{
    // The replacements below match exact text, and one that finds nothing changes nothing. The
    // packaged file's wording and these strings must therefore change together.
    QString server =
        readText(sourceDir() + QStringLiteral("/packaging/nginx/vantelo-image-service-tls.conf"));
    server.replace(QStringLiteral("listen 443 ssl;"),
                   QStringLiteral("listen 127.0.0.1:%1 ssl;").arg(port_));
    server.replace(QStringLiteral("listen 80;"),
                   QStringLiteral("listen 127.0.0.1:%1;").arg(plainPort_));
    server.replace(QStringLiteral("/etc/ssl/certs/shots.example.org.pem"), leaf.certificate);
    server.replace(QStringLiteral("/etc/ssl/private/shots.example.org.key"), leaf.key);
    server.replace(QStringLiteral("127.0.0.1:8642"),
                   QStringLiteral("127.0.0.1:%1").arg(backendPort));
    const QString p = prefix_.path();
    writeText(p + QStringLiteral("/server.conf"), server);
    // Started as root, nginx would move its workers to another account, which cannot enter a
    // temporary folder private to root.
    QString main = ::geteuid() == 0 ? QStringLiteral("user root root;\n") : QString();
    // `daemon off` keeps nginx in the foreground, so process_ is the server itself and its state
    // shows whether nginx still runs.
    main += QStringLiteral("daemon off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                           "error_log %1/error.log;\nevents {}\nhttp {\n  access_log off;\n")
                .arg(p);
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        main += QStringLiteral("  %1_temp_path %2/%1;\n").arg(QLatin1String(temp), p);
    main += QStringLiteral("  include %1/server.conf;\n}\n").arg(p);
    writeText(p + QStringLiteral("/nginx.conf"), main);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("/usr/sbin/nginx"),
                   {QStringLiteral("-p"), p, QStringLiteral("-c"),
                    p + QStringLiteral("/nginx.conf"), QStringLiteral("-e"),
                    p + QStringLiteral("/error.log")});
    // The wait also ends when nginx has exited, for example over a bad configuration, instead of
    // using up the 15 seconds. The state check after it tells the two endings apart.
    running_ = waitFor(
        [&] {
            if (process_.state() == QProcess::NotRunning)
                return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
            return probe.waitForConnected(200);
        },
        15000);
    running_ = running_ && process_.state() == QProcess::Running;
}

TlsSite::~TlsSite()
{
    // The destructor's body runs before the members are destroyed, so the folder with nginx's
    // files still exists at this point.
    stopService(process_);
}

QString TlsSite::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(port_);
}

QString TlsSite::errorLog() const
{
    return readText(prefix_.path() + QStringLiteral("/error.log"));
}

} // namespace testsupport
