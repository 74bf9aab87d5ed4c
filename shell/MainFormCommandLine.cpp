#include "shell/ErrorBox.h"
#include "shell/MainForm.h"

void TMainForm::CaptureRequested()
{
    // The same start as the hotkey and the tray menu's "Screen Capture".
    runGuarded(this, [this] { win_hide(); });
    ++CaptureRequestCount;
}

void TMainForm::ShowRequested()
{
    runGuarded(this, [this] {
        if (HiddenToTray)
            ToggleMainWindow();
        raise();
        activateWindow();
    });
}
