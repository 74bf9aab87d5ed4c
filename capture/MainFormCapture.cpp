#include "capture/TForm2.h"
#include "capture/WindowsAside.h"
#include "delivery/TForm1.h"
#include "delivery/TJvDesktopAlert.h"
#include "platform/ScreenCopy.h"
#include "platform/Stamps.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"

#include <QScopeGuard>
#include <QThread>
#include <QTimer>

void TMainForm::win_hide()
{
    // The flight to the tray runs a local event loop. A capture asked for meanwhile (a second
    // Alt+S, the tray menu) is held back and starts when this one is on the screen, as it
    // would after a wait that handles nothing.
    if (captureStarting_) {
        captureHeldBack_ = true;
        // A copy still waiting on the desktop (its permission dialog) is given up for this one.
        if (Form2)
            Form2->AbandonCopy();
        return;
    }
    captureStarting_ = true;
    const auto done = qScopeGuard([this] { captureStarting_ = false; });

    if (!HiddenToTray) {
        HideToTray();
        HiddenToTray = true;
    }
    // The alert and the notice are not part of what the user captures.
    WindowsAside aside({JvDesktopAlert1, Form1});
    if (aside.anyHidden())
        platform::waitForDisplay();
    // Blocking on purpose: the main window must have left the screen before the copy. The
    // copy's memory is readied meanwhile, on a worker thread.
    if (Form2)
        Form2->PrepareCapture();
    platform::stamp("wait begins");
    QThread::msleep(300);
    platform::stamp("wait ends");
    if (Form2)
        Form2->ShowOverlay([&aside] { aside.restore(); });

    if (captureHeldBack_) {
        captureHeldBack_ = false;
        QTimer::singleShot(0, this, [this] { runGuarded(this, [this] { win_hide(); }); });
    }
}
