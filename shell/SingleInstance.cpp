/*
 * Looks for a second running copy by window title.
 */
#include "shell/SingleInstance.h"

bool anotherCopyWindow(const QList<platform::TopLevelWindow>& windows, platform::WindowId self,
                       const QString& title)
{
    for (const platform::TopLevelWindow& w : windows) {
        if (w.id == self || w.owned)
            continue;
        // Titles count as equal when their first 127 characters match.
        if (w.title.left(127) == title.left(127))
            return true;
    }
    return false;
}
