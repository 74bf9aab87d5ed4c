/*
 * Centres a window at once by whatever frame is known, and if the frame still equals the client
 * area, leaves a filter object on the window that repeats the centring on a later event and then
 * removes itself.
 */
#include "shell/CentreWhenFramed.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

bool framed(const QWidget* window)
{
    return window->frameGeometry() != window->geometry();
}

void moveFrameToCentre(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        // For a top-level window move() places the frame's corner, not the client area's, so the
        // frame rectangle's top left goes in unchanged.
        window->move(frame.topLeft());
    }
}

} // namespace

void CentreWhenFramed::centre(QWidget* window)
{
    moveFrameToCentre(window);
    if (!framed(window))
        new CentreWhenFramed(window); // owned by the window, ends itself
}

CentreWhenFramed::CentreWhenFramed(QWidget* window) : QObject(window), window_(window)
{
    window->installEventFilter(this);
}

bool CentreWhenFramed::eventFilter(QObject* watched, QEvent* event)
{
    // Whichever comes first once the frame is known: the manager's move, the first paint or
    // the activation.
    const QEvent::Type type = event->type();
    const bool telling = type == QEvent::Move || type == QEvent::Paint ||
                         type == QEvent::WindowActivate || type == QEvent::Resize;
    if (watched == window_ && telling && framed(window_)) {
        // Taken off before the move, which can itself send a Move event and enter this branch
        // again.
        window_->removeEventFilter(this);
        moveFrameToCentre(window_);
        deleteLater();
    }
    return QObject::eventFilter(watched, event);
}
