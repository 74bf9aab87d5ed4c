#include "shell/ErrorBox.h"

#include "shell/AppTitle.h"

#include <QMessageBox>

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
