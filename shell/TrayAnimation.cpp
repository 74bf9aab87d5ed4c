#include "shell/TrayAnimation.h"

std::optional<QRect> trayFallbackRect(const QRect&, const QSize&)
{
    return std::nullopt;
}
void drawCaptionAnimation(const QRect&, const QRect&, const QString&, const QIcon&) {}
