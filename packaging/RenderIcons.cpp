// Writes the program icon into an icon theme folder, at every size the program draws that the
// hicolor theme has a folder for:  vantelo_render_icons OUTPUT-FOLDER
#include "resources/Artwork.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: vantelo_render_icons OUTPUT-FOLDER\n", stderr);
        return 2;
    }
    // Rendering needs no display: the build may run without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nor a login session: without its runtime folder the toolkit would warn and make one in
    // /tmp. A private one of our own, gone when the rendering is done.
    std::optional<QTemporaryDir> runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeDir.emplace();
        if (runtimeDir->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir->path()));
    }
    QGuiApplication app(argc, argv);
    const QIcon icon = mainIcon();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const int size : {16, 24, 32, 48, 64, 72}) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        if (pixmap.size() != QSize(size, size) || !out.mkpath(folder) ||
            !pixmap.save(out.filePath(folder + QStringLiteral("/vantelo.png")), "PNG")) {
            std::fprintf(stderr, "vantelo_render_icons: cannot write the %d px icon\n", size);
            return 1;
        }
    }
    return 0;
}
