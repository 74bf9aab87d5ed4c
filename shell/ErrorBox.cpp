#include "shell/ErrorBox.h"

#include "shell/AppTitle.h"

#include <QMessageBox>
#include <QScreen>
#include <QTimer>

QString errorBoxText(const QString& failure)
{
    QString text = failure.trimmed();
    if (text.isEmpty() || text.endsWith(QLatin1Char('.')))
        return text;
    return text + QLatin1Char('.');
}

void showErrorBox(QWidget* owner, const QString& failure)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(), errorBoxText(failure),
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

namespace {

void showPlainTextBox(QWidget* owner, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void showWarningBox(QWidget* owner, const QString& text)
{
    showPlainTextBox(owner, QMessageBox::Warning, text);
}

void showInformationBox(QWidget* owner, const QString& text)
{
    showPlainTextBox(owner, QMessageBox::Information, text);
}

void showWarningBoxOnceRunning(QWidget* owner, const QString& text)
{
    // Queued so that the start-up finishes and the windows exist first; modal to the owner
    // only, so the tray icon, its menu and the capture window keep working while it is up.
    QTimer::singleShot(0, owner, [owner, text] {
        auto* box =
            new QMessageBox(QMessageBox::Warning, applicationTitle(), text, QMessageBox::Ok, owner);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::WindowModal);
        box->show();
        // The owner may be hidden in the tray: the box then stands in the middle of the screen.
        if (!owner->isVisible() && box->screen())
            box->move(box->screen()->availableGeometry().center() - box->rect().center());
    });
}
