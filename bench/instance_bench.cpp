// The single-instance walk over the desktop's top-level windows, with 20 extra programs'
// windows open (each a process of its own, as other programs are).
// Usage: instance_bench [benchmark options]; needs an X display (bench/run.sh starts one).
#include "platform/TopLevelWindows.h"
#include "shell/AppTitle.h"
#include "shell/SingleInstance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int extraPrograms = 20;

// One extra program: a small mapped window with a few controls, until it is killed.
int showOneWindow(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("extra window"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("text")));
    layout->addWidget(new QLineEdit);
    layout->addWidget(new QPushButton(QStringLiteral("OK")));
    window.show();
    QCoreApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    return QApplication::exec();
}

std::vector<std::unique_ptr<QProcess>> startExtraPrograms(const char* self)
{
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < extraPrograms; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(QString::fromLocal8Bit(self), {QStringLiteral("--window")});
        programs.push_back(std::move(process));
    }
    for (auto& process : programs)
        process->waitForReadyRead(20000);
    return programs;
}

void BM_SingleInstanceWalk(benchmark::State& state)
{
    std::size_t windows = 0;
    for (auto _ : state) {
        const QList<platform::TopLevelWindow> list = platform::topLevelWindowsFromTop();
        benchmark::DoNotOptimize(anotherCopyWindow(list, 0, applicationTitle()));
        windows = static_cast<std::size_t>(list.size());
    }
    state.counters["top_level_windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_SingleInstanceWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0)
        return showOneWindow(argc, argv);
    QApplication app(argc, argv);
    const auto programs = startExtraPrograms(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& process : programs) {
        process->kill();
        process->waitForFinished();
    }
    return 0;
}
