#include "shell/AppTitle.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"
#include "upload/LocalCopy.h"
#include "upload/PictureExport.h"
#include "upload/UploadFolder.h"

#include <QMessageBox>

void TMainForm::UploadEditedPicture(const QImage& picture, const QString& commentText)
{
    runGuarded(this, [&] {
        createCopyFolder(settings().get(QStringLiteral("save_to")).text());
        UploadFolder folder;
        writeBothEncodings(picture, folder.base());
        const KeptFile kept = keepSmaller(folder.base());

        UploadImg(kept.path, uploadComment(commentText), kept.isJpeg);

        // The settings as they are now: they may have changed while the upload ran.
        if (!localCopyWanted(settings()))
            return; // the folder goes, and the temporary file with it
        const LocalCopyResult copy = copyToFirstFreeName(
            kept.path, settings().get(QStringLiteral("save_to")).text(), kept.extension);
        if (!copy.written) {
            folder.keep();
            QMessageBox::warning(this, applicationTitle(), localCopyFailureText(copy, kept.path));
        }
    });
}
