#pragma once

// The program's tray item and its menu as a StatusNotifierItem host reads them over the session
// bus, for the Wayland desktops' tests.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>

#include "support/TestSupport.h"

namespace traymenu {

inline QVariant property(const QString& service, const QString& path, const QString& interface,
                         const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({interface, name});
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

// The items the desktop's watcher holds.
inline QStringList registeredItems()
{
    return property(QStringLiteral("org.kde.StatusNotifierWatcher"),
                    QStringLiteral("/StatusNotifierWatcher"),
                    QStringLiteral("org.kde.StatusNotifierWatcher"),
                    QStringLiteral("RegisteredStatusNotifierItems"))
        .toStringList();
}

// The process that owns a bus name; 0 when none does.
inline qint64 ownerPid(const QString& service)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(service);
    return pid.isValid() ? pid.value() : 0;
}

struct Item
{
    QString service;
    QString path;
    QString menuPath; // empty: the item exports no menu
};

// An item is a bus name, with its object path when it is not the usual one; GNOME's
// AppIndicator extension writes the two as "name@path".
inline Item item(const QString& registered)
{
    Item i;
    const qsizetype at = registered.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        i.service = registered.left(at);
        i.path = registered.mid(at + 1);
    } else {
        i.service = registered.section(QLatin1Char('/'), 0, 0);
        i.path = registered.contains(QLatin1Char('/'))
                     ? QLatin1Char('/') + registered.section(QLatin1Char('/'), 1)
                     : QStringLiteral("/StatusNotifierItem");
    }
    i.menuPath = property(i.service, i.path, QStringLiteral("org.kde.StatusNotifierItem"),
                          QStringLiteral("Menu"))
                     .value<QDBusObjectPath>()
                     .path();
    return i;
}

struct Entry
{
    int id;
    QString label; // without the accelerator's '&'
};

// The menu's top-level entries, through the dbusmenu interface.
inline QList<Entry> entries(const Item& item)
{
    QDBusMessage layout = QDBusMessage::createMethodCall(item.service, item.menuPath,
                                                         QStringLiteral("com.canonical.dbusmenu"),
                                                         QStringLiteral("GetLayout"));
    layout.setArguments({0, -1, QStringList{QStringLiteral("label")}});
    const QDBusMessage answer = QDBusConnection::sessionBus().call(layout);
    QList<Entry> found;
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() < 2)
        return found;
    const QDBusArgument root = answer.arguments().at(1).value<QDBusArgument>();
    root.beginStructure();
    int id;
    QVariantMap props;
    root >> id >> props;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        entry.beginStructure();
        int childId;
        QVariantMap childProps;
        entry >> childId >> childProps;
        entry.endStructure();
        found.append(
            {childId,
             childProps.value(QStringLiteral("label")).toString().remove(QLatin1Char('&'))});
    }
    root.endArray();
    root.endStructure();
    return found;
}

// A click on an entry, as the host sends it.
inline void click(const Item& item, int id)
{
    QDBusMessage event = QDBusMessage::createMethodCall(item.service, item.menuPath,
                                                        QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
    event.setArguments(
        {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
    QDBusConnection::sessionBus().call(event);
}

// The item of the program running as `pid`, once the watcher holds it and its menu is exported;
// an item without a service when none comes.
inline Item itemOf(qint64 pid, int timeoutMs = 10000)
{
    Item found;
    testsupport::waitFor(
        [&] {
            for (const QString& registered : registeredItems()) {
                const Item i = item(registered);
                if (ownerPid(i.service) == pid && !i.menuPath.isEmpty()) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

} // namespace traymenu
