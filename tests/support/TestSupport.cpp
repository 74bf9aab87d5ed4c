/*
 * Changes the surroundings of a test and puts them back, and waits on conditions and other
 * programs. The two classes do their work in the constructor and undo it in the destructor, so the
 * change lasts as long as the object. The waiting functions keep Qt's event loop turning, so slots
 * and timers may run inside them.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

ScratchHome::ScratchHome() : oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME"))
{
    QDir().mkpath(configHome());
    qputenv("HOME", dir_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
}

ScratchHome::~ScratchHome()
{
    qputenv("HOME", oldHome_);
    // An unset variable and an empty one both read as empty here; either way it ends up unset.
    if (oldConfig_.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig_);
}

namespace {

// Switches the permission checks of this thread on (root passes over them) or off again.
bool checkPermissions(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Only the effective set changes. The permitted set keeps both bits, which lets a later call
    // raise them again.
    const __u32 passOver = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
        data[0].effective &= ~passOver;
    else
        data[0].effective |= passOver & data[0].permitted;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

OutOfReach::OutOfReach(const QStringList& paths) : paths_(paths), asRoot_(::geteuid() == 0)
{
    for (const QString& path : paths_) {
        const QByteArray name = QFile::encodeName(path);
        struct stat st
        {
        };
        done_ = done_ && ::lstat(name.constData(), &st) == 0;
        // Keeps the permission bits without the file type: 0100644 becomes 0644.
        modes_ << (st.st_mode & 07777);
        done_ = done_ && (asRoot_ ? ::lchown(name.constData(), 65534, 65534) == 0
                                  : ::chmod(name.constData(), 0) == 0);
    }
    // Comes after the loop, as root may need to pass through a folder already given away. The call
    // stands first in the expression so that it runs even when done_ is false.
    if (asRoot_)
        done_ = checkPermissions(true) && done_;
}

OutOfReach::~OutOfReach()
{
    if (asRoot_)
        checkPermissions(false);
    // Backwards, so that a folder locked after its contents is opened before them.
    for (qsizetype i = paths_.size() - 1; i >= 0; --i) {
        const QByteArray name = QFile::encodeName(paths_[i]);
        if (asRoot_) [[maybe_unused]]
            const int back = ::lchown(name.constData(), 0, 0);
        else
            ::chmod(name.constData(), modes_[i]);
    }
}

// The condition is tested before the clock, so it runs at least once, even with a timeout of 0.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

bool waitForLine(QProcess& process, const QByteArray& line, int timeoutMs)
{
    return waitFor(
        [&] {
            // Lines before the match are dropped; those after it stay for the next call.
            while (process.canReadLine()) {
                if (process.readLine().trimmed() == line)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

QString run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    // Also false when the program can't start; the result is then empty. After a timeout, the
    // output so far is returned.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace testsupport
