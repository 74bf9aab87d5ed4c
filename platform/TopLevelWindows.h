#pragma once

#include <QList>
#include <QString>

namespace platform {

using WindowId = quint32;

struct TopLevelWindow
{
    WindowId id = 0;
    bool owned = false; // has an owner (transient for another window)
    QString title;      // at most 127 characters
};

// Top-level windows of the desktop, from the top of the stacking order downwards.
// Empty when there is no window system to ask.
QList<TopLevelWindow> topLevelWindowsFromTop();

} // namespace platform
