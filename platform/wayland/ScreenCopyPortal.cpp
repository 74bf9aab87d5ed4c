#include "platform/wayland/ScreenCopyPortal.h"

#include "platform/ScreenCopy.h"
#include "platform/wayland/Portal.h"
#include "platform/wayland/PortalFile.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QUrl>

namespace platform {

namespace {

constexpr int CallLimitMs = 15000;

// What the desktop's permission store holds for screenshots by programs outside a sandbox
// (their application id is empty): "no" after the user denied them.
bool screenshotsDenied()
{
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
    lookup.setArguments({QStringLiteral("screenshot"), QStringLiteral("screenshot")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lookup, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QMap<QString, QStringList> permissions;
    reply.arguments().at(0).value<QDBusArgument>() >> permissions;
    return permissions.value(QString()).contains(QStringLiteral("no"));
}

// The refusal in plain words, with the way back on the desktop the user runs.
QString refusalText()
{
    const QString desktop = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"));
    QString again;
    if (desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        // GNOME Settings (Applications) shows its Screenshots switch only for programs in a
        // sandbox; a program installed from a package keeps its answer in the store alone. The
        // command stands on a line of its own: the box ends its text with a full stop.
        again = QStringLiteral(
            " To allow them again, run\n\n"
            "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore "
            "--object-path /org/freedesktop/impl/portal/PermissionStore --method "
            "org.freedesktop.impl.portal.PermissionStore.DeletePermission screenshot screenshot "
            "\"\"\n\n"
            "and the desktop asks again at the next capture.");
    else
        again = QStringLiteral(" To allow them again, allow screenshots for Vantelo in the "
                               "desktop's privacy or permission settings.");
    return QStringLiteral("the desktop refused screenshots to Vantelo.") + again;
}

// One screen's part of a picture of the whole desktop, by the screen's place on the desktop
// (the X side's layout of the outputs, which XWayland takes from the compositor).
QImage screenPart(const QImage& desktop, const QScreen* wanted)
{
    const QSize want = screenPixels(wanted).size();
    if (!wanted || want.isEmpty() || desktop.size() == want)
        return desktop;
    const QRect all = wanted->virtualGeometry();
    const QRect screen = wanted->geometry();
    const qreal scale = all.width() > 0 ? qreal(desktop.width()) / all.width() : 1.0;
    const QRect part(qRound((screen.x() - all.x()) * scale), qRound((screen.y() - all.y()) * scale),
                     qRound(screen.width() * scale), qRound(screen.height() * scale));
    QImage cropped = desktop.copy(part.intersected(desktop.rect()));
    // A scaled output: the windows here count the screen's own pixels, so the picture does too.
    if (cropped.size() != want)
        cropped = cropped.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return cropped;
}

} // namespace

bool copyScreenThroughPortal(const QScreen* screen, QImage& picture, QString* reason,
                             const ScreenCopyAbandon* abandon)
{
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = QStringLiteral("The screen could not be copied: ") + why;
        return false;
    };
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    const portal::Response answer = portal::request(
        QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"), {QString()},
        {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}}, CallLimitMs,
        abandon);
    if (answer.abandoned)
        return false;
    if (!answer.answered)
        return fail(QStringLiteral("the desktop's screenshot service (xdg-desktop-portal) is not "
                                   "available: %1.")
                        .arg(answer.error));
    // A refusal once given is answered as a plain failure by some desktops: their permission
    // store tells the two apart.
    if (answer.code == 1 || (answer.code == 2 && screenshotsDenied()))
        return fail(refusalText());
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    if (answer.code != 0 || !uri.isLocalFile())
        return fail(QStringLiteral("the desktop's screenshot service could not take one."));

    const QString path = uri.toLocalFile();
    QByteArray bytes;
    QString problem;
    if (!takePortalFile(path, asked, bytes, &problem))
        return fail(QStringLiteral("the screenshot the desktop named is not this program's: %1.")
                        .arg(problem));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QImage desktop = reader.read();
    if (desktop.isNull())
        return fail(QStringLiteral("the screenshot in %1 could not be read: %2.")
                        .arg(path, reader.errorString()));
    // In place: a second picture of the screen's size would be fresh memory, every page of it
    // a fault (the decoded picture is ARGB32 on GNOME).
    desktop.convertTo(QImage::Format_RGB32);
    desktop = screenPart(desktop, screen);
    desktop.setDevicePixelRatio(1.0);
    picture = std::move(desktop);
    return true;
}

} // namespace platform
