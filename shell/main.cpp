#include "capture/TForm2.h"
#include "delivery/TForm1.h"
#include "platform/Clipboard.h"
#include "platform/EndRequests.h"
#include "platform/InstanceClaim.h"
#include "platform/Session.h"
#include "platform/Stamps.h"
#include "shell/AppTitle.h"
#include "shell/CommandLine.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    platform::stamp("process start");
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = parseCommandLine(words);
    if (commandLine.mode == CommandLine::Mode::Help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (commandLine.mode == CommandLine::Mode::Version) {
        std::fputs(versionText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (commandLine.mode == CommandLine::Mode::Invalid) {
        std::fputs(invalidArgumentText(commandLine.offending).toLocal8Bit().constData(), stderr);
        return 2;
    }

    platform::chooseWindowSystem();
    platform::stamp("claim asked");
    // Before the toolkit: without a display it would abort, and a second copy needs none of it.
    QString displayError;
    std::unique_ptr<platform::InstanceClaim> claim = platform::claimInstance(&displayError);
    if (!claim) {
        std::fprintf(stderr, "%s\n", displayError.toLocal8Bit().constData());
        return 1;
    }
    if (!claim->held()) {
        // Another copy runs or is starting right now: hand it the capture, or end silently.
        if (commandLine.mode == CommandLine::Mode::Capture && claim->askHolderToCapture()) {
            platform::stamp("handed over");
            return 0;
        }
        // Where the claim can carry it, a second start brings the running copy's window up.
        if (commandLine.mode != CommandLine::Mode::Capture && claim->askHolderToShow())
            return 0;
        if (!claim->held())
            return 0;
    }

    // The command line is ours alone: Qt takes its settings from the environment.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    platform::stamp("toolkit up");
    QApplication::setApplicationName(QStringLiteral("Vantelo"));
    // The program lives in the tray: closing a message box while the main window is hidden
    // must not end it. Closing the main window ends it explicitly.
    QApplication::setQuitOnLastWindowClosed(false);

    int exitCode = 0;
    {
        // AppWindow: never shown, unowned, carries the application title; a running copy is
        // found through it.
        QWidget appWindow;
        appWindow.setWindowTitle(applicationTitle());
        appWindow.winId();

        TMainForm mainForm(&appWindow, QStringList{QString::fromLocal8Bit(argv[0])} + words);
        // The windows exist before the start-up sequence can show a message box: its event
        // loop may run the tray menu or the hotkey, which reach the capture window.
        TForm1 form1;
        TForm2 form2;
        mainForm.setForms(&form1, &form2);
        if (mainForm.FormCreate() == TMainForm::StartOutcome::AnotherCopyRunning)
            return 0;
        // SIGTERM and SIGINT end the run as Exit does: temporary folders go, the clipboard is
        // handed over.
        const std::unique_ptr<platform::EndRequests> endRequests = platform::watchEndRequests();
        if (endRequests)
            QObject::connect(endRequests.get(), &platform::EndRequests::endRequested, &mainForm,
                             &TMainForm::Exit1Click);

        QObject::connect(claim.get(), &platform::InstanceClaim::captureRequested, &mainForm,
                         &TMainForm::CaptureRequested);
        QObject::connect(claim.get(), &platform::InstanceClaim::showRequested, &mainForm,
                         &TMainForm::ShowRequested);
        claim->listen();
        if (commandLine.mode == CommandLine::Mode::Capture)
            QTimer::singleShot(0, &mainForm, &TMainForm::CaptureRequested);

        if (!mainForm.startsHidden())
            mainForm.show();
        exitCode = QApplication::exec();
    }
    // Given up only after the windows are gone, so a copy started now finds the way free.
    claim.reset();
    // The last address outlives the program where a clipboard manager runs.
    platform::handClipboardToManager(1000);
    return exitCode;
}
