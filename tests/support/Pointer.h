#pragma once

// The real pointer on the test desktop, moved and clicked through xdotool as a hand would.

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPoint>
#include <QRect>

namespace testsupport::pointer {

inline void xdotool(const QStringList& arguments)
{
    run(QStringLiteral("xdotool"), arguments);
}

// Moves the pointer to `p` and waits until it is there.
inline bool moveTo(QPoint p)
{
    const QString there = QStringLiteral("x:%1 y:%2 ").arg(p.x()).arg(p.y());
    return waitFor(
        [&] {
            xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            return run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")})
                .trimmed()
                .startsWith(there);
        },
        5000);
}

inline bool click(QPoint p, int button = 1)
{
    // Clicks closer together than the double-click time would pair up.
    waitFor([] { return false; }, 400);
    if (!moveTo(p))
        return false;
    xdotool({QStringLiteral("click"), QString::number(button)});
    return true;
}

// A press, moves on the way and a release, as a hand drags.
inline bool drag(QPoint from, QPoint to)
{
    if (!moveTo(from))
        return false;
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        waitFor([] { return false; }, 30);
    }
    const bool there = moveTo(to);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    return there;
}

} // namespace testsupport::pointer

namespace testsupport {

// A rectangle the program's probe gave as [x, y, width, height].
inline QRect rectFrom(const QJsonValue& value)
{
    const QJsonArray r = value.toArray();
    return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
}

} // namespace testsupport
