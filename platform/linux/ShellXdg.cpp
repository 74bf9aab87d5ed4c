#include "platform/Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool openInBrowser(const QString& address)
{
    // Tolerant: a space inside is sent as %20 rather than the address being refused.
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    // Handed over as one argument, never through a shell.
    return QDesktopServices::openUrl(url);
}

} // namespace platform
