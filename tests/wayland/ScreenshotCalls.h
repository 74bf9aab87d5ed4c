#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>

namespace testsupport {

// Calls of the portal's Screenshot method on the session bus, as they go by.
class ScreenshotCalls
{
public:
    ScreenshotCalls()
    {
        monitor_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--session"), QStringLiteral("--monitor"),
                        QStringLiteral("type='method_call',interface='org.freedesktop.portal."
                                       "Screenshot',member='Screenshot'")});
        monitor_.waitForStarted();
        // It prints the bus's own greeting once it watches.
        testsupport::waitFor([this] { return read().contains("NameAcquired"); });
    }
    ~ScreenshotCalls()
    {
        monitor_.terminate();
        monitor_.waitForFinished(3000);
    }
    ScreenshotCalls(const ScreenshotCalls&) = delete;
    ScreenshotCalls& operator=(const ScreenshotCalls&) = delete;

    int count() { return int(read().count("member=Screenshot")); }

private:
    const QByteArray& read()
    {
        seen_ += monitor_.readAllStandardOutput();
        return seen_;
    }
    QProcess monitor_;
    QByteArray seen_;
};

} // namespace testsupport
