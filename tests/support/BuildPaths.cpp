/*
 * Hands out paths fixed at compile time. The build must define each macro as a string literal,
 * since `QStringLiteral` accepts nothing else, and a changed path takes effect only after this
 * file is recompiled.
 */
#include "support/BuildPaths.h"

namespace testsupport {

QString programUnderTest()
{
    return QStringLiteral(VANTELO_BINARY);
}

QString installedProgram()
{
    return QStringLiteral(VANTELO_INSTALLED_BINARY);
}

QString titleWindowProgram()
{
    return QStringLiteral(VANTELO_TITLE_WINDOW);
}

QString silentClipboardManagerProgram()
{
    return QStringLiteral(VANTELO_SILENT_CLIPBOARD_MANAGER);
}

QString applyAutostartProgram()
{
    return QStringLiteral(VANTELO_APPLY_AUTOSTART);
}

QString imageServiceProgram()
{
    return QStringLiteral(VANTELO_IMAGE_SERVICE);
}

QString sourceDir()
{
    return QStringLiteral(VANTELO_SOURCE_DIR);
}

} // namespace testsupport
