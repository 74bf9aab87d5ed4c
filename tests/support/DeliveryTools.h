#pragma once

// Helpers for the delivery tests: a recording stand-in for the desktop's URL opener, and the
// real clipboard read and written with xclip.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// Puts an `xdg-open` first on PATH for its lifetime; every call appends one line to its log:
// the number of arguments, a tab, the arguments. The program and Qt hand web addresses to
// xdg-open; this records what would have reached the browser.
class BrowserRecorder
{
public:
    BrowserRecorder() : oldPath_(qgetenv("PATH"))
    {
        const QString script = dir_.path() + QStringLiteral("/xdg-open");
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\nprintf '%s\\t%s\\n' \"$#\" \"$*\" >> '" + QFile::encodeName(log()) +
                   "'\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(dir_.path()) + ':' + oldPath_);
    }
    ~BrowserRecorder() { qputenv("PATH", oldPath_); }
    BrowserRecorder(const BrowserRecorder&) = delete;
    BrowserRecorder& operator=(const BrowserRecorder&) = delete;

    QString log() const { return dir_.path() + QStringLiteral("/calls"); }
    // One entry per call: "1\thttp://...".
    QStringList calls() const
    {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits until `count` calls are in.
    bool waitForCalls(int count, int timeoutMs = 5000) const
    {
        return waitFor([&] { return calls().size() >= count; }, timeoutMs);
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

// The clipboard's text as another program reads it. The event loop keeps running meanwhile, so
// that this process can answer when it owns the clipboard itself.
inline QString clipboardText()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000)) {
        xclip.kill();
        xclip.waitForFinished();
        return {};
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Another program takes the clipboard with `text`.
inline void setClipboardByAnotherProgram(const QString& text)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000);
    waitFor([&] { return clipboardText() == text; }, 5000);
}

} // namespace testsupport
