// Another program for the tests: an X window of one flat colour at a given place, outside the
// window manager's hands, for a pointer to rest on. Under XWayland the X clients learn where
// the pointer is only while it is over an X window.
//   vantelo_pointer_perch X Y WIDTH HEIGHT
// It says "ready" on its standard output once its window is shown, and ends when its standard
// input closes.
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 5)
        return 2;
    QWidget perch(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint);
    perch.setStyleSheet(QStringLiteral("background: #808080"));
    perch.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    perch.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
