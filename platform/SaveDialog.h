#pragma once

#include <QString>

class QWidget;

namespace platform {

// Where the user wants a picture saved, and as what.
struct SaveChoice
{
    QString path; // empty: the user cancelled
    bool jpeg = false;
};

// Asks where to save a picture, through the desktop's own file dialog (the portal's in a
// Wayland session), starting from `suggestedName` in the user's pictures folder. Blocks until
// the user answers; `parent` stays responsive to paint.
SaveChoice chooseSavePath(QWidget* parent, const QString& suggestedName);

// Whether `path` names a JPEG by its extension (anything else is saved as PNG).
bool namesJpeg(const QString& path);

} // namespace platform
