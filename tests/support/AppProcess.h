#pragma once

#include "support/TestSupport.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class SettingsWriter;

namespace testsupport {

// The real program in a process of its own, with a home of its own and the state probe on.
class AppProcess
{
public:
    // `home` is the HOME the program gets; its settings live below home/.config.
    explicit AppProcess(const QString& home);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    void start(const QStringList& arguments = {});
    // Waits until the program answers on its probe (start-up done). False when it ended first.
    bool waitUntilReady(int timeoutMs = 15000);
    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    int waitForExit(int timeoutMs = 10000);
    bool isRunning() const;
    qint64 pid() const { return process_.processId(); }
    // The program's answer to "state"; empty when it does not answer.
    QJsonObject state(int timeoutMs = 3000) const;
    // The program's answer to any question its probe knows; empty when it does not answer.
    QJsonObject ask(const QByteArray& question, int timeoutMs = 3000) const;
    QString output() const;

private:
    QString home_;
    QTemporaryDir probeDir_;
    QString probePath_;
    mutable QProcess process_;
};

// Settings of a home used by AppProcess: write values into its store as the program would.
void storeAccount(const QString& home, const QString& login, const QString& password);
// Any values, through the writer the options window uses.
void storeSettings(const QString& home, const std::function<void(SettingsWriter&)>& write);

} // namespace testsupport
