#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace testsupport {

// Gives the test a home of its own: XDG_CONFIG_HOME and HOME point into a fresh folder
// for its lifetime, and are restored afterwards.
class ScratchHome
{
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    QString path() const { return dir_.path(); }
    QString configHome() const { return dir_.path() + QStringLiteral("/.config"); }

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    QByteArray oldConfig_;
};

// Sets an environment variable for the programs a test starts, until it goes.
class EnvironmentFor
{
public:
    // A null `value` takes the variable away.
    EnvironmentFor(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentFor()
    {
        if (old_.isNull())
            qunsetenv(name_);
        else
            qputenv(name_, old_);
    }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;

private:
    const char* name_;
    QByteArray old_;
};

// Spins the event loop until `condition` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// Reads `process`'s output line by line until `line` comes, or `timeoutMs` passes.
bool waitForLine(QProcess& process, const QByteArray& line, int timeoutMs = 10000);

// Runs a program to its end and gives its standard output.
QString run(const QString& program, const QStringList& arguments, int timeoutMs = 10000);

} // namespace testsupport
