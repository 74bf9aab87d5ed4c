#pragma once

#include <QObject>
#include <qwindowdefs.h>

#include <memory>

namespace platform {

// Changes of a window's keyboard cues (underlined access keys, focus rectangles), which the
// system announces when the user presses Alt. Where the toolkit leaves stale cues behind, the
// program repaints the window's controls afterwards.
class KeyboardCueWatch : public QObject
{
    Q_OBJECT
public:
    ~KeyboardCueWatch() override = default;

signals:
    // The cues of the native window `window` (one of the program's) changed.
    void cuesChanged(WId window);
};

// Null where nothing needs watching: on Linux, and on Windows before version 6 or without
// visual themes, where the cues are drawn right.
std::unique_ptr<KeyboardCueWatch> watchKeyboardCues();

} // namespace platform
