#include "shell/ShortcutText.h"

QString writeShortcutText(const Shortcut&)
{
    return {};
}
Shortcut readShortcutText(const QString&)
{
    return {};
}
QString keyName(quint32)
{
    return {};
}
quint32 hotKeyModifiers(const Shortcut&)
{
    return 0;
}
