// Which screen a capture freezes and its rectangle in device pixels: Qt's own account of the
// screens, the same on every system.
#include "platform/ScreenCopy.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform {

QRect screenPixels(const QScreen* screen)
{
    if (!screen)
        return {};
    // Qt keeps a screen's position in device pixels and scales only its size.
    const QRect logical = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    return {logical.topLeft(),
            QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio))};
}

QRect primaryScreenPixels()
{
    return screenPixels(QGuiApplication::primaryScreen());
}

QScreen* screenUnderPointer()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    // Where the display knows of no pointer (the offscreen platform), the primary screen.
    if (!primary || QGuiApplication::screens().size() < 2)
        return primary;
    const QPoint pointer = QCursor::pos();
    if (primary->geometry().contains(pointer))
        return primary;
    QScreen* under = QGuiApplication::screenAt(pointer);
    return under ? under : primary;
}

} // namespace platform
