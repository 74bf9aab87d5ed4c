#include "capture/WindowsAside.h"

#include <QWindow>

WindowsAside::WindowsAside(const QList<QWidget*>& windows)
{
    for (QWidget* window : windows) {
        if (window && window->isVisible()) {
            hidden_.append(window);
            window->hide();
        }
    }
}

void WindowsAside::restore()
{
    // Shown below whatever comes next, and without the focus: the overlay, raised after them,
    // takes the keyboard.
    for (const QPointer<QWidget>& window : std::as_const(hidden_)) {
        if (!window)
            continue;
        // The attribute reaches the window system when the window is made; a window made
        // earlier reads the window's own property at every show.
        const bool quiet = window->testAttribute(Qt::WA_ShowWithoutActivating);
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        QWindow* handle = window->windowHandle();
        if (handle)
            handle->setProperty("_q_showWithoutActivating", true);
        window->show();
        window->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
        if (handle)
            handle->setProperty("_q_showWithoutActivating", quiet);
    }
    hidden_.clear();
}
