#pragma once

#include "export/PictureExport.h"
#include "export/UploadFolder.h"

#include <optional>

// Everything an upload needs before it starts: the local-copy folder made when missing, the
// picture written as JPEG and PNG into a private folder, and the smaller file chosen.
// The folder, with the kept file, goes when the object goes unless keepFolder() was called.
class ExportedPicture
{
public:
    // Throws Failure when the temporary files cannot be written; nothing is left behind then.
    // `prepared` is what the editor encoded ahead, when it did.
    ExportedPicture(const QImage& picture, const QString& saveTo, PreparedEncodings prepared = {});
    ExportedPicture(const ExportedPicture&) = delete;
    ExportedPicture& operator=(const ExportedPicture&) = delete;
    // The encoders' memory goes back to the system with the upload's end.
    ~ExportedPicture();

    const KeptFile& kept() const { return kept_; }
    void keepFolder() { folder_->keep(); }

private:
    std::optional<UploadFolder> folder_;
    KeptFile kept_;
};
