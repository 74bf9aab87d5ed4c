#pragma once

#include "platform/SaveDialog.h"

namespace platform {

// The save dialog through Qt's file dialog: the platform theme's native one where there is
// one, else Qt's own.
SaveChoice chooseSavePathWithQt(QWidget* parent, const QString& suggestedName);

// The user's pictures folder, or the home folder where there is none.
QString picturesFolder();

} // namespace platform
