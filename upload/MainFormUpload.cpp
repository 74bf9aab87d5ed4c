#include "shell/MainForm.h"

// Placeholder until the HTTP client lands.
void TMainForm::UploadImg(const QString& fileName, const QString& comment, bool isJpeg)
{
    Q_UNUSED(fileName);
    Q_UNUSED(comment);
    Q_UNUSED(isJpeg);
}
