/*
 * Runs the image service program as a child process and gives tests three ways to it. HTTP
 * requests go through the port that the constructor reads from the child's output. Accounts are
 * made by a second, short run of the same program on the same data folder. The picture list comes
 * straight from the database file in that folder, without asking the service.
 */
#include "support/RealImageService.h"

#include "support/ImageService.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonObject>

#include <sqlite3.h>

namespace testsupport {

RealImageService::RealImageService() : RealImageService(QStringList()) {}

RealImageService::RealImageService(const QStringList& arguments, const QString& config)
{
    QStringList words{QStringLiteral("serve"), QStringLiteral("--listen"),
                      QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                      data_.path() + QStringLiteral("/data")};
    if (!config.isEmpty()) {
        // The file closes at the end of this block, which flushes the text to disk before the
        // process starts and reads it.
        QFile file(data_.path() + QStringLiteral("/service.conf"));
        if (file.open(QIODevice::WriteOnly))
            file.write(config.toUtf8());
        words << QStringLiteral("--config") << file.fileName();
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(imageServiceProgram(), words + arguments);
    QByteArray out;
    waitFor(
        [&] {
            process_.waitForReadyRead(50);
            out += process_.readAll();
            // The closing newline matters: output may arrive in pieces, and a port cut short would
            // still parse as a number.
            return out.contains("listening on") && out.endsWith('\n');
        },
        15000);
    const QByteArray marker = "listening on 127.0.0.1:";
    const qsizetype at = out.indexOf(marker);
    if (at >= 0)
        port_ = out.mid(at + marker.size()).split(',').value(0).toInt();
}

RealImageService::~RealImageService()
{
    stopService(process_);
}

QString RealImageService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

void RealImageService::addAccount(const QString& login, const QString& password)
{
    QProcess command;
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(imageServiceProgram(),
                  {QStringLiteral("account"), QStringLiteral("add"), login,
                   QStringLiteral("--data"), data_.path() + QStringLiteral("/data")});
    command.write(password.toUtf8() + "\n");
    // Takes effect once the password is written; the command then sees the end of its input.
    command.closeWriteChannel();
    command.waitForFinished(30000);
    if (command.exitCode() != 0)
        qWarning("account add %s: %s", qPrintable(login), command.readAll().constData());
}

QJsonArray RealImageService::uploads() const
{
    QJsonArray list;
    sqlite3* db = nullptr;
    const QByteArray path = (data_.path() + QStringLiteral("/data/service.db")).toLocal8Bit();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT name, coalesce(login, ''), comment FROM pictures ORDER BY rowid",
                           -1, &s, nullptr);
        // A failed prepare leaves `s` null, so the list stays empty; finalizing null does nothing.
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            auto text = [s](int i) {
                return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, i)),
                                  sqlite3_column_bytes(s, i));
            };
            list.append(
                QJsonObject{{QStringLiteral("name"), QString::fromUtf8(text(0))},
                            {QStringLiteral("login"), QString::fromUtf8(text(1))},
                            {QStringLiteral("comment"), QString::fromLatin1(text(2).toHex())}});
        }
        sqlite3_finalize(s);
    }
    // SQLite may hand out a handle even when opening fails, so the close stands outside the check.
    sqlite3_close(db);
    return list;
}

QByteArray RealImageService::picture(const QString& name) const
{
    return answerBody(get(QStringLiteral("i/") + name));
}

QByteArray RealImageService::get(const QString& path) const
{
    return plainGet(port_, path);
}

} // namespace testsupport
