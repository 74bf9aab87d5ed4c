#include "capture/TForm2.h"
#include "capture/WindowsAside.h"
#include "delivery/TForm1.h"
#include "delivery/TJvDesktopAlert.h"
#include "platform/ScreenCopy.h"
#include "platform/Stamps.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"

#include <QElapsedTimer>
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
    // copy's memory is readied meanwhile, on a worker thread, and the overlay's window too:
    // that work is part of the 300 ms, not added to them.
    platform::stamp("wait begins");
    QElapsedTimer waited;
    waited.start();
    if (Form2)
        Form2->PrepareCapture();
    const qint64 left = 300 - waited.elapsed();
    if (left > 0)
        QThread::msleep(static_cast<unsigned long>(left));
    platform::stamp("wait ends");
    if (Form2)
        Form2->ShowOverlay([&aside] { aside.restore(); });

    if (captureHeldBack_) {
        captureHeldBack_ = false;
        QTimer::singleShot(0, this, [this] { runGuarded(this, [this] { win_hide(); }); });
    }
}
