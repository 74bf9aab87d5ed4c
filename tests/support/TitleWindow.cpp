// Another program for the tests: a window with a title of the test's choosing, optionally
// holding a global key combination.
//   vantelo_title_window TITLE mapped|unmapped [SHORTCUT-TEXT]
#include "platform/GlobalHotkeys.h"
#include "shell/ShortcutText.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3)
        return 2;
    QWidget window;
    window.setWindowTitle(args.at(1));
    window.resize(200, 80);
    if (args.at(2) == QLatin1String("mapped"))
        window.show();
    else
        window.winId();

    std::unique_ptr<platform::GlobalHotkeys> hotkeys;
    if (args.size() > 3) {
        hotkeys = platform::createGlobalHotkeys();
        const Shortcut shortcut = readShortcutText(args.at(3));
        const quint32 id = hotkeys->addAtom(QStringLiteral("test grab"));
        if (!hotkeys->registerHotKey(id, hotKeyModifiers(shortcut), shortcut.key))
            return 3;
    }
    QApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    return QApplication::exec();
}
