/*
 * Runs the program under test as a child process and questions it over a local socket. start()
 * hands it a home folder and, in VANTELO_PROBE, the socket path that ask() later connects to;
 * state(), and through it waitUntilReady(), is one such question. storeSettings() fills the store
 * below the same home/.config, so a test can prepare what the program will find.
 */
#include "support/AppProcess.h"
#include "support/BuildPaths.h"

#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcessEnvironment>

namespace testsupport {

// probePath_ is built from probeDir_, so probeDir_ must stay declared before it in the class.
AppProcess::AppProcess(const QString& home)
    : home_(home), probePath_(probeDir_.path() + QStringLiteral("/probe"))
{
}

AppProcess::~AppProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

void AppProcess::start(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
    env.insert(QStringLiteral("VANTELO_PROBE"), probePath_);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(testsupport::programUnderTest(), arguments);
    process_.waitForStarted(5000);
}

bool AppProcess::waitUntilReady(int timeoutMs)
{
    return waitFor(
               [this] {
                   // An ended process stops the wait at once; the check after the wait then turns
                   // that into false.
                   if (process_.state() == QProcess::NotRunning)
                       return true;
                   return !state(300).isEmpty();
               },
               timeoutMs) &&
           process_.state() != QProcess::NotRunning;
}

int AppProcess::waitForExit(int timeoutMs)
{
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs))
        return -1;
    // A crash gives -1 as well, so -1 alone does not mean that time ran out.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool AppProcess::isRunning() const
{
    return process_.state() != QProcess::NotRunning;
}

QJsonObject AppProcess::state(int timeoutMs) const
{
    return ask("state", timeoutMs);
}

QJsonObject AppProcess::ask(const QByteArray& question, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(probePath_);
    // timeoutMs bounds the connecting and the reading separately, so 3000 can take about 6 seconds
    // in all.
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(question + '\n');
    socket.flush();
    QByteArray line;
    if (!waitFor(
            [&] {
                socket.waitForReadyRead(20);
                // The answer may come in pieces; they are gathered until its closing newline.
                line += socket.readAll();
                return line.contains('\n');
            },
            timeoutMs))
        return {};
    return QJsonDocument::fromJson(line.trimmed()).object();
}

QString AppProcess::output() const
{
    // readAll() empties the buffer, so each call gives only what came since the last one, standard
    // error included.
    return QString::fromLocal8Bit(process_.readAll());
}

void storeSettings(const QString& home, const std::function<void(SettingsWriter&)>& write)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    {
        // The inner block destroys the writer, then the protection, then the key while
        // XDG_CONFIG_HOME still points at this home.
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        auto protection = platform::createDataProtection();
        SettingsWriter writer(*key, *protection);
        write(writer);
    }
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

void storeAccount(const QString& home, const QString& login, const QString& password)
{
    storeSettings(home, [&](SettingsWriter& w) {
        w.text(QStringLiteral("Account"), QStringLiteral("login"), login);
        w.password(QStringLiteral("Account"), QStringLiteral("pass"), password);
    });
}

} // namespace testsupport
