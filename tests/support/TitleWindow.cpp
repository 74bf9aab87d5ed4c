// Another program for the tests: a window with a title of the test's choosing, optionally
// holding a global key combination.
//   vantelo_title_window TITLE mapped|unmapped [SHORTCUT-TEXT]
// It says "ready" on its standard output once it stands, "hotkey" for each press of the held
// combination and "key COMBINATION" (for example "key Alt+S") for each key its window receives,
// so a test knows where a key it pressed went.
#include "platform/GlobalHotkeys.h"
#include "shell/ShortcutText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QByteArray& line)
{
    std::puts(line.constData());
    std::fflush(stdout);
}

class KeyReportingWindow : public QWidget
{
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
            return; // a modifier alone is part of the combination that follows
        default:
            say("key " + QKeySequence(event->keyCombination())
                             .toString(QKeySequence::PortableText)
                             .toUtf8());
        }
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3)
        return 2;
    KeyReportingWindow window;
    window.setWindowTitle(args.at(1));
    window.resize(200, 80);
    window.setFocusPolicy(Qt::StrongFocus);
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
        QObject::connect(hotkeys.get(), &platform::GlobalHotkeys::hotKeyPressed,
                         [id](quint32 pressed) {
                             if (pressed == id)
                                 say("hotkey");
                         });
    }
    QApplication::processEvents();
    say("ready");
    return QApplication::exec();
}
