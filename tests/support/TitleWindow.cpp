// A window of another process for the start-up tests: vantelo_title_window TITLE mapped|unmapped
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
    QApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    return QApplication::exec();
}
