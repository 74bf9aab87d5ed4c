/*
 * Tells Wayland from X11 by the environment, and has Qt use xcb on Wayland when DISPLAY is set and
 * QT_QPA_PLATFORM is not.
 */
#include "platform/Session.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

SessionKind sessionKind()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (isSet("WAYLAND_DISPLAY") || (type && std::strcmp(type, "wayland") == 0))
        return SessionKind::Wayland;
    return SessionKind::X11;
}

// Call this before QGuiApplication is constructed, which reads the variable.
void chooseWindowSystem()
{
    if (sessionKind() != SessionKind::Wayland || isSet("QT_QPA_PLATFORM") || !isSet("DISPLAY"))
        return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

} // namespace platform
