#pragma once

#include <QString>

// The application title: the title of AppWindow and the key of the single-instance test.
inline QString applicationTitle()
{
    return QStringLiteral("Vantelo v0.25");
}
// The main window's caption.
inline QString mainWindowCaption()
{
    return QStringLiteral("Vantelo v0.26");
}
// The tray icon's hint.
inline QString trayHint()
{
    return QStringLiteral("Vantelo v0.24");
}
