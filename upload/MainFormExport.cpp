#include "shell/MainForm.h"

// Placeholder until the export lands.
void TMainForm::UploadEditedPicture(const QImage& picture, const QString& commentText)
{
    Q_UNUSED(picture);
    Q_UNUSED(commentText);
}
