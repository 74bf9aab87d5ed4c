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
    box.exec();
}
