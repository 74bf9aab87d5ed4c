/*
 * Asks for a save path with Qt's dialog and derives the picture format from the name that comes
 * back, so the path's extension and the jpeg flag agree.
 */
#include "platform/SaveDialogQt.h"
#include "platform/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace platform {

namespace {

const QString PngFilter = QStringLiteral("PNG picture (*.png)");
const QString JpegFilter = QStringLiteral("JPEG picture (*.jpg *.jpeg)");

} // namespace

bool namesJpeg(const QString& path)
{
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

QString picturesFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The system can name a pictures folder that does not exist; the home folder then stands in.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return folder;
}

SaveChoice chooseSavePathWithQt(QWidget* parent, const QString& suggestedName)
{
    // Qt's file dialog is the desktop's own where its platform theme offers one.
    QFileDialog dialog(parent, QStringLiteral("Save picture"),
                       QDir(picturesFolder()).filePath(suggestedName));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({PngFilter, JpegFilter});
    dialog.setDefaultSuffix(QStringLiteral("png"));
    // The suffix is added only to a name typed without one: with the JPEG filter chosen, "shot"
    // comes back as "shot.jpg".
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
        dialog.setDefaultSuffix(f == JpegFilter ? QStringLiteral("jpg") : QStringLiteral("png"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = dialog.selectedFiles().constFirst();
    // The name decides, not the filter: "shot.jpg" typed under the PNG filter is still a JPEG.
    return {path, namesJpeg(path)};
}

} // namespace platform
