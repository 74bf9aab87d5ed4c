/*
 * Builds the main form on an application window that is never shown here, and closes message boxes
 * that would otherwise hold a test up. start() must run before form() is used, since it creates
 * the form. messageBoxDuring() deals with boxes that open inside the action; messageBoxAfter()
 * runs its action through it and then waits for a box opened from the event loop.
 */
#include "support/MainFormFixture.h"

#include "platform/SettingsStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>

namespace testsupport {

MainFormFixture::MainFormFixture()
{
    appWindow_.setWindowTitle(QStringLiteral("Vantelo v0.25"));
    // Asking for the id forces the native window to be created without showing it.
    appWindow_.winId();
}

MainFormFixture::~MainFormFixture() = default;

bool MainFormFixture::start(const QStringList& arguments)
{
    form_ = std::make_unique<TMainForm>(&appWindow_, arguments);
    return form_->FormCreate() == TMainForm::StartOutcome::Running;
}

QString MainFormFixture::settingsFile() const
{
    return platform::settingsFilePath(QStringLiteral("Vantelo"));
}

QString messageBoxDuring(const std::function<void()>& action)
{
    QString text;
    QTimer poll;
    poll.setInterval(20);
    // A modal box runs its own event loop inside action(); the timer fires there, and accept()
    // lets action() go on.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                // Later boxes are closed too, but the first text is kept.
                if (text.isEmpty())
                    text = box->text();
                box->accept();
            }
        }
    });
    poll.start();
    action();
    return text;
}

QString messageBoxAfter(const std::function<void()>& action, int timeoutMs)
{
    // A box that holds the action up is not the one asked for.
    if (!messageBoxDuring(action).isEmpty())
        return {};
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                const QString text = box->text();
                box->accept();
                return text;
            }
        }
    }
    return {};
}

} // namespace testsupport
