#pragma once

#include "shell/MainForm.h"
#include "support/TestSupport.h"

#include <QWidget>

#include <memory>

namespace testsupport {

// The main window as the program builds it, in a home of its own.
class MainFormFixture
{
public:
    MainFormFixture();
    ~MainFormFixture();

    // Runs the start-up sequence (FormCreate); false if it decided another copy runs.
    bool start(const QStringList& arguments = {QStringLiteral("vantelo")});
    TMainForm& form() { return *form_; }
    const ScratchHome& home() const { return home_; }
    QString settingsFile() const;

private:
    ScratchHome home_;
    QWidget appWindow_;
    std::unique_ptr<TMainForm> form_;
};

// Runs `action`; meanwhile the first message box that opens is read and closed.
// Gives its text, or an empty text when none opened.
QString messageBoxDuring(const std::function<void()>& action);

// Runs `action`, which must return while no box is up; then waits up to `timeoutMs` for a
// message box to open once events are handled, reads and closes it. Gives its text, or an
// empty text when none opened.
QString messageBoxAfter(const std::function<void()>& action, int timeoutMs = 5000);

} // namespace testsupport
