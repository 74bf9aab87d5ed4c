#include "export/ExportedPicture.h"
#include "export/LocalCopy.h"
#include "export/PictureKeeping.h"
#include "shell/AppTitle.h"
#include "shell/ErrorBox.h"
#include "shell/Failure.h"
#include "shell/MainForm.h"

#include <optional>
#include <utility>

void TMainForm::UploadEditedPicture(const QImage& picture, const QString& commentText,
                                    const std::function<void()>& pictureSafe,
                                    PreparedEncodings* prepared)
{
    runGuarded(this, [&] {
        // The local-copy folder, when the settings ask for copies at that moment.
        const auto copyFolder = [this] {
            return localCopyWanted(settings()) ? settings().get(QStringLiteral("save_to")).text()
                                               : QString();
        };

        std::optional<ExportedPicture> exported;
        try {
            exported.emplace(picture, settings().get(QStringLiteral("save_to")).text(),
                             prepared ? std::move(*prepared) : PreparedEncodings{});
        } catch (const Failure& failure) {
            // No temporary file: the picture goes straight to a folder of the user's. When
            // that fails too, the editor stays open with the picture in it.
            const KeepOutcome kept = keepImage(picture, copyFolder());
            if (kept.kept && pictureSafe)
                pictureSafe();
            throw Failure(errorBoxText(failure.message()) + QLatin1Char('\n') + keepText(kept));
        }
        if (pictureSafe)
            pictureSafe();
        const KeptFile& kept = exported->kept();

        bool keptAlready = false;
        const bool delivered = UploadImg(kept.path, uploadComment(commentText), kept.isJpeg, [&] {
            const KeepOutcome outcome = keepFile(kept.path, kept.extension, copyFolder());
            if (!outcome.kept)
                exported->keepFolder(); // the temporary file is the only one left
            keptAlready = true;
            return keepText(outcome) +
                   (outcome.kept ? QString()
                                 : QStringLiteral("\nIt stays at \"%1\" for now.").arg(kept.path));
        });
        if (keptAlready || !delivered)
            return;

        // The settings as they are now: they may have changed while the upload ran.
        if (!localCopyWanted(settings()))
            return; // the private folder goes, and the temporary file with it
        const LocalCopyResult copy = copyToFirstFreeName(
            kept.path, settings().get(QStringLiteral("save_to")).text(), kept.extension);
        if (!copy.written) {
            exported->keepFolder();
            showWarningBox(this, localCopyFailureText(copy, kept.path));
        }
    });
}
