// The settings file of 1 KiB and of 1 MiB, in several shapes, side by side:
//  - start: the real program, from process start until it is ready (hidden in the tray);
//  - Apply: the options window's Apply (save and load) after one changed tick, in this process;
//  - read and write: the store alone opening the file and reading the program's values, and
//    writing them changed (synced to disk), at 256 KiB and 1 MiB, to show that the work grows
//    with the size and no faster.
// Needs an X display. Usage: settings_file_bench [runs]   (prints medians in milliseconds)
#include "platform/SettingsStore.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString app = QStringLiteral("Vantelo");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The program's own values, as a save writes them.
const char* const accountValues[] = {"login", "pass"};
const char* const configValues[] = {"hotkey",      "autorun",   "clipboard",  "save",
                                    "save_to",     "proxy",     "proxy_serv", "proxy_port",
                                    "proxy_login", "proxy_pass"};

QByteArray programLines()
{
    return "[Account]\nlogin=text:ann\npass=text:\n"
           "[Config]\nhotkey=text:Alt+S\nautorun=text:0\nclipboard=text:1\nsave=text:0\n"
           "save_to=text:/home/ann/Pictures/\nproxy=text:0\nproxy_serv=text:proxy.lan\n"
           "proxy_port=text:3128\n";
}

// Fills up to `size` bytes with lines made by `line(i)`, after the program's own values.
QByteArray grow(qsizetype size, const QByteArray& head, const std::function<QByteArray(int)>& line)
{
    QByteArray out = programLines() + head;
    for (int i = 0;; ++i) {
        const QByteArray next = line(i) + '\n';
        if (out.size() + next.size() > size)
            break;
        out += next;
    }
    return out;
}

struct Shape
{
    const char* name;
    std::function<QByteArray(qsizetype)> make;
};

const Shape shapes[] = {
    {"keys in one section",
     [](qsizetype size) {
         return grow(size, "[Extra]\n",
                     [](int i) { return "key" + QByteArray::number(i) + "=text:v"; });
     }},
    {"keys in the program's section",
     [](qsizetype size) {
         return grow(size, "[Config]\n",
                     [](int i) { return "note" + QByteArray::number(i) + "=text:v"; });
     }},
    {"many sections",
     [](qsizetype size) {
         return grow(size, {}, [](int i) {
             return "[s" + QByteArray::number(i % 500) + "]\nk" + QByteArray::number(i) + "=text:v";
         });
     }},
    {"one value copied",
     [](qsizetype size) {
         return grow(size, "[Config]\n",
                     [](int i) { return "proxy_serv=text:h" + QByteArray::number(i); });
     }},
    {"lines not understood",
     [](qsizetype size) {
         return grow(size, "[Config]\n",
                     [](int i) { return "clipboard" + QByteArray::number(i) + "=0"; });
     }},
    {"one long value",
     [](qsizetype size) {
         QByteArray out = programLines() + "[Misc]\nnote=text:";
         out += QByteArray(std::max<qsizetype>(0, size - out.size() - 1), 'n');
         return out + '\n';
     }},
};

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

double loadOnce()
{
    QElapsedTimer clock;
    clock.start();
    const auto key = platform::openSettingsKey(app);
    int found = 0;
    for (const char* name : accountValues)
        found += key->read(QStringLiteral("Account"), QLatin1String(name)).kind !=
                 platform::ValueKind::Missing;
    for (const char* name : configValues)
        found += key->read(QStringLiteral("Config"), QLatin1String(name)).kind !=
                 platform::ValueKind::Missing;
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (found == 0 || !key->setAsidePath().isEmpty())
        std::fprintf(stderr, "the file was not read\n");
    return ms;
}

double saveOnce(int round)
{
    const auto key = platform::openSettingsKey(app);
    std::vector<platform::ValueChange> changes;
    const QString text = QString::number(round);
    for (const char* name : accountValues)
        changes.push_back({QStringLiteral("Account"), QLatin1String(name),
                           platform::StoredValue{platform::ValueKind::Text, text, {}}});
    for (const char* name : configValues)
        changes.push_back({QStringLiteral("Config"), QLatin1String(name),
                           platform::StoredValue{platform::ValueKind::Text, text, {}}});
    QElapsedTimer clock;
    clock.start();
    const bool written = key->writeAll(changes);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!written)
        std::fprintf(stderr, "the save was refused: %s\n", qPrintable(key->lastError()));
    return ms;
}

// One value copied into many sections of the program's name, each with values of its own,
// cleared as an Apply does when the user empties its field.
QByteArray copiedIntoSections(qsizetype size)
{
    return grow(size, {}, [](int i) {
        return "[Config]\nproxy_serv=text:h\nk" + QByteArray::number(i) + "=text:v";
    });
}

double clearOnce(const QByteArray& bytes)
{
    putFile(platform::settingsFilePath(app), bytes);
    const auto key = platform::openSettingsKey(app);
    QElapsedTimer clock;
    clock.start();
    const bool cleared = key->remove(QStringLiteral("Config"), QStringLiteral("proxy_serv"));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!cleared)
        std::fprintf(stderr, "the value was not cleared: %s\n", qPrintable(key->lastError()));
    return ms;
}

// Starts the program over the file and returns the milliseconds until it answers its probe.
double startOnce(const QString& home, const QByteArray& bytes)
{
    putFile(home + QStringLiteral("/.config/Vantelo/settings.ini"), bytes);
    const QString probe = home + QStringLiteral("/probe");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("VANTELO_PROBE"), probe);
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-tray")});
    double ms = -1;
    while (timer.elapsed() < 120000) {
        QLocalSocket socket;
        socket.connectToServer(probe);
        if (socket.waitForConnected(50)) {
            socket.write("state\n");
            if (socket.waitForReadyRead(60000)) {
                ms = double(timer.nsecsElapsed()) / 1e6;
                break;
            }
        }
        QThread::usleep(500);
    }
    process.terminate();
    process.waitForFinished(5000);
    return ms;
}

// The options window over the file: one Apply after the clipboard tick was clicked.
double applyOnce(const QByteArray& bytes)
{
    putFile(platform::settingsFilePath(app), bytes);
    QWidget appWindow;
    appWindow.setWindowTitle(QStringLiteral("Vantelo v0.25"));
    TMainForm form(&appWindow, {QStringLiteral("vantelo"), QStringLiteral("-tray")});
    if (form.FormCreate() != TMainForm::StartOutcome::Running)
        std::fprintf(stderr, "another copy runs\n");
    form.CheckBox3->click();
    QElapsedTimer clock;
    clock.start();
    form.Button5Click();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const QString path = platform::settingsFilePath(app);
    QDir().mkpath(QFileInfo(path).path());

    // The large files leave room for what a save adds.
    const qsizetype small = 1024;
    const qsizetype quarter = 256 * 1024 - 4096;
    const qsizetype large = platform::settingsFileLimit - 4096;
    std::printf("median of %d runs, ms; x = 1 MiB over 1 KiB (start, Apply) or over 256 KiB "
                "(read, write)\n",
                runs);
    std::printf("%-30s %8s %8s %5s | %8s %8s %5s | %8s %8s %5s | %8s %8s %5s\n", "shape",
                "start 1K", "start 1M", "x", "Apply 1K", "Apply 1M", "x", "read256K", "read 1M",
                "x", "write256K", "write 1M", "x");
    // Every start first: the Apply below runs the window in this process, which then holds the
    // desktop's one-copy claim, so a program started after it would end at once.
    std::vector<std::array<double, 2>> startFigures;
    for (const Shape& shape : shapes) {
        std::vector<double> starts[2];
        for (int i = 0; i < runs; ++i) {
            starts[0].push_back(startOnce(home.path(), shape.make(small)));
            starts[1].push_back(startOnce(home.path(), shape.make(large)));
        }
        startFigures.push_back({median(starts[0]), median(starts[1])});
    }
    std::size_t row = 0;
    for (const Shape& shape : shapes) {
        const QByteArray files[] = {shape.make(small), shape.make(quarter), shape.make(large)};
        std::vector<double> applies[2];
        std::vector<double> reads[2];
        std::vector<double> writes[2];
        for (int i = 0; i < runs; ++i) {
            for (int s = 0; s < 2; ++s) {
                applies[s].push_back(applyOnce(files[s == 0 ? 0 : 2]));
                putFile(path, files[s + 1]);
                reads[s].push_back(loadOnce());
                putFile(path, files[s + 1]);
                writes[s].push_back(saveOnce(i));
            }
        }
        const auto print = [](double a, double b) {
            std::printf(" %8.2f %8.2f %5.1f |", a, b, b / a);
        };
        const auto medians = [&](std::vector<double>* v) { print(median(v[0]), median(v[1])); };
        std::printf("%-30s", shape.name);
        print(startFigures[row][0], startFigures[row][1]);
        medians(applies);
        medians(reads);
        medians(writes);
        std::printf("\n");
        std::fflush(stdout);
        ++row;
    }

    std::vector<double> clears[2];
    const QByteArray copied[] = {copiedIntoSections(quarter), copiedIntoSections(large)};
    for (int i = 0; i < runs; ++i) {
        for (int s = 0; s < 2; ++s)
            clears[s].push_back(clearOnce(copied[s]));
    }
    std::printf("\nclearing a value copied into %lld sections (1 MiB) against 256 KiB, ms:"
                " %8.2f %8.2f %5.1f\n",
                qlonglong(copied[1].count("[Config]")), median(clears[0]), median(clears[1]),
                median(clears[1]) / median(clears[0]));
    return 0;
}
