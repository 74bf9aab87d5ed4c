#include "platform/Stamps.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"

void TMainForm::CaptureRequested()
{
    platform::stamp("request in the program");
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
