#include "upload/PlainMessage.h"

#include "shell/AppTitle.h"
#include "shell/ServiceAddress.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

void showPlainMessage(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, owner);
    // The text may come from the service: never markup, never a link.
    box.setTextFormat(Qt::PlainText);
    // A short text makes a box too narrow for its caption; keep room for the title and the
    // frame's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int captionRoom = box.fontMetrics().horizontalAdvance(applicationTitle()) + 120;
        grid->addItem(new QSpacerItem(captionRoom, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

QString cantConnectText(const QString& certificateProblem)
{
    QString text = QStringLiteral("Can't connect to ") + serviceBaseUrl();
    if (!certificateProblem.isEmpty())
        text += QLatin1Char('\n') + certificateProblem;
    return text;
}
