#include "capture/TForm2.h"
#include "delivery/TForm1.h"
#include "shell/AppTitle.h"
#include "shell/MainForm.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantelo"));
    // The program lives in the tray: closing a message box while the main window is hidden
    // must not end it. Closing the main window ends it explicitly.
    QApplication::setQuitOnLastWindowClosed(false);

    // AppWindow: never shown, unowned, carries the application title; a running copy is
    // found through it.
    QWidget appWindow;
    appWindow.setWindowTitle(applicationTitle());
    appWindow.winId();

    TMainForm mainForm(&appWindow, QApplication::arguments());
    // The windows exist before the start-up sequence can show a message box: its event loop
    // may run the tray menu or the hotkey, which reach the capture window.
    TForm1 form1;
    TForm2 form2;
    mainForm.setForms(&form1, &form2);
    if (mainForm.FormCreate() == TMainForm::StartOutcome::AnotherCopyRunning)
        return 0;

    if (!mainForm.startsHidden())
        mainForm.show();
    return QApplication::exec();
}
