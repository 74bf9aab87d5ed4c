#include "shell/AppTitle.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"
#include "upload/ExportedPicture.h"
#include "upload/LocalCopy.h"

#include <QMessageBox>

#include <utility>

void TMainForm::UploadEditedPicture(const QImage& picture, const QString& commentText,
                                    PreparedEncodings* prepared)
{
    runGuarded(this, [&] {
        ExportedPicture exported(picture, settings().get(QStringLiteral("save_to")).text(),
                                 prepared ? std::move(*prepared) : PreparedEncodings{});
        const KeptFile& kept = exported.kept();

        UploadImg(kept.path, uploadComment(commentText), kept.isJpeg);

        // The settings as they are now: they may have changed while the upload ran.
        if (!localCopyWanted(settings()))
            return; // the private folder goes, and the temporary file with it
        const LocalCopyResult copy = copyToFirstFreeName(
            kept.path, settings().get(QStringLiteral("save_to")).text(), kept.extension);
        if (!copy.written) {
            exported.keepFolder();
            QMessageBox::warning(this, applicationTitle(), localCopyFailureText(copy, kept.path));
        }
    });
}
