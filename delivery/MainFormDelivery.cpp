#include "shell/MainForm.h"

// Placeholder until the desktop alert lands.
void TMainForm::DeliverUploadResult(const QString& url, bool anonymous)
{
    Q_UNUSED(url);
    Q_UNUSED(anonymous);
}
