// The options window of the program in a process of its own: ticks "Start at login" unless it
// is ticked already, changes "Copy Url to clipboard" and presses Apply, twice, and prints the
// text of each message box that came up. The tests run it from folders whose names the login
// entry cannot carry.
#include "shell/MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantelo"));
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget appWindow;
    appWindow.setWindowTitle(QStringLiteral("Vantelo v0.25"));
    appWindow.winId();
    TMainForm form(&appWindow, {QStringLiteral("vantelo")});
    if (form.FormCreate() != TMainForm::StartOutcome::Running)
        return 2;
    form.show();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                std::printf("box: %s\n", box->text().toUtf8().constData());
                box->accept();
            }
        }
    });
    poll.start();
    if (!form.CheckBox1->isChecked())
        form.CheckBox1->click();
    for (int round = 1; round <= 2; ++round) {
        form.CheckBox3->click();
        form.Button5Click();
        std::printf("applied %d, ticked %d\n", round, form.CheckBox1->isChecked() ? 1 : 0);
    }
    return 0;
}
