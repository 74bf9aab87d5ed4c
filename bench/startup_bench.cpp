// Start-up figures of the real program on the current X display:
//  - from process start until the program is ready (its event loop answers; the window is
//    shown or the hidden start is done),
//  - from process start until a second copy has ended.
// Usage: startup_bench [runs]   (prints medians in milliseconds)
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Running
{
    QProcess process;
    QTemporaryDir dir;
};

// Starts the program and returns the milliseconds until it answers on its probe.
double startUntilReady(Running& app, const QStringList& arguments)
{
    const QString probe = app.dir.path() + QStringLiteral("/probe");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), app.dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), app.dir.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("VANTELO_PROBE"), probe);
    app.process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    app.process.start(QStringLiteral(VANTELO_BINARY), arguments);
    while (timer.elapsed() < 20000) {
        QLocalSocket socket;
        socket.connectToServer(probe);
        if (socket.waitForConnected(50)) {
            socket.write("state\n");
            if (socket.waitForReadyRead(2000))
                return timer.nsecsElapsed() / 1e6;
        }
        QThread::usleep(500);
    }
    return -1;
}

// A stored account: the start reads a sealed password through the keyring.
void storeAccount(const QString& home)
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        auto protection = platform::createDataProtection();
        SettingsWriter write(*key, *protection);
        write.text(QStringLiteral("Account"), QStringLiteral("login"), QStringLiteral("bench"));
        write.password(QStringLiteral("Account"), QStringLiteral("pass"), QStringLiteral("secret"));
    }
    qputenv("XDG_CONFIG_HOME", old);
}

void stop(Running& app)
{
    app.process.terminate();
    app.process.waitForFinished(5000);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<double> shown, hidden, account, second;
    for (int i = 0; i < runs; ++i) {
        {
            Running a;
            shown.push_back(startUntilReady(a, {}));
            stop(a);
        }
        {
            Running c;
            storeAccount(c.dir.path());
            account.push_back(startUntilReady(c, {}));
            stop(c);
        }
        Running b;
        hidden.push_back(startUntilReady(b, {QStringLiteral("-tray")}));
        QTemporaryDir home;
        QProcess copy;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        copy.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        copy.start(QStringLiteral(VANTELO_BINARY), {});
        copy.waitForFinished(20000);
        second.push_back(timer.nsecsElapsed() / 1e6);
        stop(b);
    }
    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::printf("screen %dx%d, %d runs (median)\n", screen.width(), screen.height(), runs);
    std::printf("ready, shown start:    %7.1f ms\n", median(shown));
    std::printf("ready, hidden start:   %7.1f ms\n", median(hidden));
    std::printf("ready, stored account: %7.1f ms\n", median(account));
    std::printf("second copy ends:      %7.1f ms\n", median(second));
    return 0;
}
