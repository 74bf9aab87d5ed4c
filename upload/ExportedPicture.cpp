/*
 * Writes the picture in two encodings into its own folder, keeping the smaller.
 */
#include "upload/ExportedPicture.h"

#include "upload/LocalCopy.h"

ExportedPicture::ExportedPicture(const QImage& picture, const QString& saveTo)
{
    createCopyFolder(saveTo);
    folder_.emplace();
    writeBothEncodings(picture, folder_->base());
    kept_ = keepSmaller(folder_->base());
}
