/*
 * Builds the private folder with both encodings in it, keeps the smaller file, and on destruction
 * drops the folder before asking the platform to return freed memory.
 */
#include "export/ExportedPicture.h"

#include "export/LocalCopy.h"
#include "platform/FreedMemory.h"

#include <utility>

ExportedPicture::ExportedPicture(const QImage& picture, const QString& saveTo,
                                 PreparedEncodings prepared)
{
    createCopyFolder(saveTo);
    folder_.emplace();
    writeBothEncodings(picture, folder_->base(), std::move(prepared));
    kept_ = keepSmaller(folder_->base());
}

ExportedPicture::~ExportedPicture()
{
    folder_.reset();
    platform::returnFreedMemory();
}
