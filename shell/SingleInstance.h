#pragma once

#include "platform/TopLevelWindows.h"

#include <QList>
#include <QString>

// True when a window other than `self` that has no owner carries exactly `title`
// (case counts). The walk goes from the top of the stacking order and stops at the first match.
bool anotherCopyWindow(const QList<platform::TopLevelWindow>& windows, platform::WindowId self,
                       const QString& title);
