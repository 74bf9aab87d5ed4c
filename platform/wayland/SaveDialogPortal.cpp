#include "platform/wayland/SaveDialogPortal.h"

#include "platform/wayland/Portal.h"

#include <QDBusConnection>
#include <QFile>
#include <QUrl>

namespace platform {

namespace {

// The call itself is answered at once; the user's answer may take as long as it takes.
constexpr int ChooserLimitMs = 10000;
const QString FileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");

} // namespace

std::optional<QString> chooseSavePathThroughPortal(WId parent, const QString& suggestedName,
                                                   const QString& folder)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (portal::interfaceVersion(bus, FileChooser) == 0)
        return std::nullopt;
    // The folder as the portal takes it: the path's bytes with a closing zero.
    QByteArray folderBytes = QFile::encodeName(folder);
    folderBytes.append('\0');
    const QString window =
        parent ? QStringLiteral("x11:%1").arg(static_cast<qulonglong>(parent), 0, 16) : QString();
    const portal::Response answer = portal::request(
        bus, FileChooser, QStringLiteral("SaveFile"), {window, QStringLiteral("Save picture")},
        {{QStringLiteral("modal"), true},
         {QStringLiteral("current_name"), suggestedName},
         {QStringLiteral("current_folder"), folderBytes}},
        ChooserLimitMs);
    if (!answer.answered)
        return std::nullopt;
    if (answer.code != 0)
        return QString();
    const QStringList uris = answer.results.value(QStringLiteral("uris")).toStringList();
    if (uris.isEmpty())
        return QString();
    const QUrl uri(uris.constFirst());
    // Only a file of this machine's: anything else is no place to write to.
    return uri.isLocalFile() ? uri.toLocalFile() : QString();
}

} // namespace platform
