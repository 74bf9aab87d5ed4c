#pragma once

#include <QIcon>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// The 32 x 32 corner square that stands for the tray when only the panel's rectangle is known:
// bottom-right for a panel at the bottom or right, top-right for one at the top, bottom-left for
// one at the left; nullopt when the panel's place cannot be told.
std::optional<QRect> trayFallbackRect(const QRect& taskbar, const QSize& screen);

// Draws a caption bar flying from `from` to `to` over about a quarter of a second and returns
// when it has landed. Nothing is drawn without a display.
void drawCaptionAnimation(const QRect& from, const QRect& to, const QString& caption,
                          const QIcon& icon);
