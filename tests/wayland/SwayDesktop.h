#pragma once

// The headless sway desktop of tools/wayland-desktop.sh as the tests see it: the compositor's
// own read of the screen, and a pointer through its seat.

#include "support/TestSupport.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace swaydesktop {

using testsupport::run;
using testsupport::waitFor;

// The compositor's own read of the screen, or of a part of it.
inline QImage grim(const QRect& part = {})
{
    QProcess p;
    QStringList args;
    if (!part.isEmpty())
        args << QStringLiteral("-g")
             << QStringLiteral("%1,%2 %3x%4")
                    .arg(part.x())
                    .arg(part.y())
                    .arg(part.width())
                    .arg(part.height());
    args << QStringLiteral("-t") << QStringLiteral("png") << QStringLiteral("-");
    p.start(QStringLiteral("grim"), args);
    p.waitForFinished(10000);
    return QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The compositor draws the pointer into what grim reads: pictures are compared away from it.
// The pointer is parked in the bottom right corner, where little of it shows.
inline bool sameAwayFrom(const QImage& a, const QImage& b, QPoint pointer)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    const QRect spared(pointer - QPoint(32, 32), QSize(64, 64));
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (ra[x] != rb[x] && !spared.contains(x, y))
                return false;
    }
    return true;
}

// The pointer, through the compositor's seat: a virtual device makes the seat have one.
class SeatPointer
{
public:
    // `layout`: the size of the desktop's layout of outputs, for the device's absolute moves.
    explicit SeatPointer(QSize layout = {1920, 1080})
    {
        device_.start(QStringLiteral(VANTELO_WAYLAND_POINTER),
                      {QString::number(layout.width()), QString::number(layout.height())});
        ready_ = testsupport::waitForLine(device_, "ready");
    }
    ~SeatPointer()
    {
        device_.closeWriteChannel();
        if (!device_.waitForFinished(3000))
            device_.kill();
    }
    SeatPointer(const SeatPointer&) = delete;
    SeatPointer& operator=(const SeatPointer&) = delete;

    bool ready() const { return ready_; }
    // The compositor's own cursor commands: they give the window they click the keyboard.
    // They warp the pointer, though, and a warp while a button is held does not reach a managed
    // window as motion: moves during a press go through the device itself.
    void moveTo(QPoint p)
    {
        if (pressed_)
            tell(QStringLiteral("move %1 %2").arg(p.x()).arg(p.y()));
        else
            sway(QStringLiteral("seat - cursor set %1 %2").arg(p.x()).arg(p.y()));
        at_ = p;
    }
    QPoint at() const { return at_; }
    void press()
    {
        sway(QStringLiteral("seat - cursor press button1"));
        pressed_ = true;
    }
    void release()
    {
        sway(QStringLiteral("seat - cursor release button1"));
        pressed_ = false;
    }
    void click(QPoint p)
    {
        // Clicks closer together than the double-click time would pair up.
        waitFor([] { return false; }, 400);
        moveTo(p);
        press();
        release();
    }

private:
    static void sway(const QString& command) { run(QStringLiteral("swaymsg"), {command}); }
    void tell(const QString& command)
    {
        device_.write(command.toLatin1() + '\n');
        testsupport::waitForLine(device_, "done");
    }

    QProcess device_;
    bool ready_ = false;
    bool pressed_ = false;
    QPoint at_;
};

} // namespace swaydesktop
