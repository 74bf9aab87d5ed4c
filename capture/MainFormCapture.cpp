#include "shell/MainForm.h"

#include <QThread>

void TMainForm::win_hide()
{
    if (!HiddenToTray)
        HideToTray();
    // Blocking on purpose: the main window must have left the screen before the copy.
    QThread::msleep(300);
}
