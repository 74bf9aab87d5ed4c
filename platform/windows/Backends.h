#pragma once

#include "platform/Clipboard.h"
#include "platform/GlobalHotkeys.h"
#include "platform/InstanceClaim.h"
#include "platform/ScreenCopy.h"

#include <QImage>
#include <QString>

#include <memory>

// Windows' own services, for the choice in platform/Backends.cpp.
namespace platform::windows {

// A named mutex of the session for the claim; `-capture` goes to the running copy's
// application window (the unowned one titled with the application title) as a message.
std::unique_ptr<InstanceClaim> claimInstance(QString* error);

// RegisterHotKey with the thread as target; WM_HOTKEY is seen in a native event filter.
std::unique_ptr<GlobalHotkeys> createHotkeys();

// Qt's clipboard; the text is handed to the system's clipboard on exit.
std::unique_ptr<Clipboard> createClipboard();

// BitBlt of `screen`'s part of the desktop's device context.
bool copyScreen(const QScreen* screen, QImage& picture, QString* reason,
                const ScreenCopyAbandon* abandon);

} // namespace platform::windows
