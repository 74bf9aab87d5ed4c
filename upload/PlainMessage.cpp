#include "upload/PlainMessage.h"

#include "shell/AppTitle.h"

#include <QMessageBox>

void showPlainMessage(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, owner);
    box.exec();
}
