#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "support/BuildPaths.h"

namespace testsupport {

// The real image service (service/, vantelo-image-service) in a process of its own, on a free
// port of 127.0.0.1 with a data folder of its own: what users run. The same calls as the
// scripted ImageService where both can answer them.
class RealImageService
{
public:
    RealImageService();
    // With more words for its command line, and `config` as the lines of its --config file.
    explicit RealImageService(const QStringList& arguments, const QString& config = {});
    ~RealImageService();
    RealImageService(const RealImageService&) = delete;
    RealImageService& operator=(const RealImageService&) = delete;

    bool isRunning() const { return port_ > 0; }
    int port() const { return port_; }
    QString baseUrl() const; // http://127.0.0.1:PORT/
    QString dataPath() const { return data_.path(); }

    // An account, made with the operator's command (the password on its standard input).
    void addAccount(const QString& login, const QString& password);
    // The stored pictures, oldest first: {"name", "login", "comment" (hex)}, as the scripted
    // service lists its uploads.
    QJsonArray uploads() const;
    // The picture as its address serves it.
    QByteArray picture(const QString& name) const;
    // A plain GET; the whole answer, head included.
    QByteArray get(const QString& path) const;

private:
    QTemporaryDir data_;
    QProcess process_;
    int port_ = 0;
};

} // namespace testsupport
