#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>

namespace testsupport {

// Calls of one method on the session bus, as they go by.
class MethodCalls
{
public:
    MethodCalls(const QString& interface, const QString& member) : member_(member.toLatin1())
    {
        monitor_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--session"), QStringLiteral("--monitor"),
                        QStringLiteral("type='method_call',interface='%1',member='%2'")
                            .arg(interface, member)});
        monitor_.waitForStarted();
        // It prints the bus's own greeting once it watches.
        testsupport::waitFor([this] { return read().contains("NameAcquired"); });
    }
    ~MethodCalls()
    {
        monitor_.terminate();
        monitor_.waitForFinished(3000);
    }
    MethodCalls(const MethodCalls&) = delete;
    MethodCalls& operator=(const MethodCalls&) = delete;

    int count() { return int(read().count("member=" + member_)); }

private:
    const QByteArray& read()
    {
        seen_ += monitor_.readAllStandardOutput();
        return seen_;
    }
    QByteArray member_;
    QProcess monitor_;
    QByteArray seen_;
};

// Calls of the portal's Screenshot method.
class ScreenshotCalls : public MethodCalls
{
public:
    ScreenshotCalls()
        : MethodCalls(QStringLiteral("org.freedesktop.portal.Screenshot"),
                      QStringLiteral("Screenshot"))
    {
    }
};

} // namespace testsupport
