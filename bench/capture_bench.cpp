// Capture figures on the current X display (run it on test screens of different sizes):
//  - from the end of the capture start's wait to the overlay painted and drawn by the X server,
//    for the first capture of a process (--first, one figure per run) and for later ones;
//  - one rubber-band move and one shape-preview move, painted (must not grow with the screen);
//  - the crop of a 800 x 600 selection.
// Usage: capture_bench --first | capture_bench [Google Benchmark flags]
#include "capture/Canvas.h"
#include "capture/Selection.h"
#include "capture/TForm2.h"
#include "capture/TImage.h"
#include "platform/ScreenCopy.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

struct Capture
{
    QWidget appWindow;
    TMainForm mainForm{&appWindow, {QStringLiteral("vantelo"), QStringLiteral("-tray")}};
    TForm2 form2;
    Capture()
    {
        appWindow.setWindowTitle(QStringLiteral("capture bench"));
        mainForm.setForms(nullptr, &form2);
    }
};

// The capture start's wait, with what it readies meanwhile; not timed.
void captureWait(TForm2& form2)
{
    form2.PrepareCapture();
    QThread::msleep(300);
}

// ShowOverlay and the events until the picture has been painted and flushed.
double overlayMilliseconds(TForm2& form2)
{
    captureWait(form2);
    bool painted = false;
    const auto connection =
        QObject::connect(form2.Image1, &TImage::Painted, [&] { painted = true; });
    QElapsedTimer timer;
    timer.start();
    form2.ShowOverlay();
    while (!painted && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The flush follows the paint in the same pass; let it go out, and the server draw it.
    QCoreApplication::processEvents();
    platform::waitForDisplay();
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    return painted ? ms : -1;
}

Capture* shared()
{
    static Capture* capture = new Capture;
    return capture;
}

void BM_OverlayLaterCapture(benchmark::State& state)
{
    Capture& c = *shared();
    overlayMilliseconds(c.form2);
    for (auto _ : state) {
        c.form2.close();
        QCoreApplication::processEvents();
        state.SetIterationTime(overlayMilliseconds(c.form2) / 1000.0);
    }
    c.form2.close();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_OverlayLaterCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// A later capture as users make them: the one before ended in the editor (a small window).
void BM_OverlayAfterEditor(benchmark::State& state)
{
    Capture& c = *shared();
    for (auto _ : state) {
        state.PauseTiming();
        overlayMilliseconds(c.form2);
        c.form2.Image1MouseDown(Qt::LeftButton, Qt::LeftButton, 100, 100);
        c.form2.Image1MouseMove(Qt::LeftButton, 500, 400);
        c.form2.Image1MouseUp(Qt::LeftButton, 500, 400);
        QCoreApplication::processEvents();
        c.form2.close();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        state.SetIterationTime(overlayMilliseconds(c.form2) / 1000.0);
        c.form2.close();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OverlayAfterEditor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RubberBandMove(benchmark::State& state)
{
    Capture& c = *shared();
    overlayMilliseconds(c.form2);
    c.form2.Image1MouseDown(Qt::LeftButton, Qt::LeftButton, 200, 150);
    int step = 0;
    for (auto _ : state) {
        const int d = (++step) % 2;
        c.form2.Image1MouseMove(Qt::LeftButton, 600 + d, 450 + d);
        QCoreApplication::processEvents();
    }
    c.form2.close();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_RubberBandMove)->Unit(benchmark::kMicrosecond);

void BM_ShapePreviewMove(benchmark::State& state)
{
    Capture& c = *shared();
    overlayMilliseconds(c.form2);
    c.form2.Image1MouseDown(Qt::LeftButton, Qt::LeftButton, 100, 100);
    c.form2.Image1MouseMove(Qt::LeftButton, 700, 600);
    c.form2.Image1MouseUp(Qt::LeftButton, 700, 600);
    QCoreApplication::processEvents();
    c.form2.RectButton->click();
    c.form2.Image1MouseDown(Qt::LeftButton, Qt::LeftButton, 50, 50);
    int step = 0;
    for (auto _ : state) {
        const int d = (++step) % 2;
        c.form2.Image1MouseMove(Qt::LeftButton, 400 + d, 300 + d);
        QCoreApplication::processEvents();
    }
    c.form2.Image1MouseUp(Qt::LeftButton, 400, 300);
    c.form2.close();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_ShapePreviewMove)->Unit(benchmark::kMicrosecond);

void BM_Crop800x600(benchmark::State& state)
{
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(qRgb(10, 20, 30));
    for (auto _ : state)
        benchmark::DoNotOptimize(cropPicture(screen, {300, 200, 1100, 800}));
}
BENCHMARK(BM_Crop800x600)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc > 1 && std::strcmp(argv[1], "--first") == 0) {
        Capture c;
        std::printf("%.2f\n", overlayMilliseconds(c.form2));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--first-parts") == 0) {
        // Where the first capture's time goes: its screen copy, then the window's first
        // showing and painting (with a second, warm copy).
        Capture c;
        captureWait(c.form2);
        QElapsedTimer timer;
        timer.start();
        c.form2.Grab();
        const double grab = timer.nsecsElapsed() / 1e6;
        std::printf("first copy %.2f ms, first showing with a later copy %.2f ms\n", grab,
                    overlayMilliseconds(c.form2));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--grab") == 0) {
        // The screen copy alone: the first of the process, then a later one.
        for (int i = 0; i < 2; ++i) {
            QImage picture;
            QString reason;
            QElapsedTimer timer;
            timer.start();
            const bool copied = platform::copyPrimaryScreen(picture, &reason);
            std::printf("%s copy %.2f ms%s\n", i ? "later" : "first", timer.nsecsElapsed() / 1e6,
                        copied ? "" : qPrintable(QStringLiteral(", failed: ") + reason));
        }
        // Copies readied during a wait, as the capture start makes them.
        for (int i = 0; i < 2; ++i) {
            platform::ScreenCopyBuffer buffer;
            buffer.prepare();
            QThread::msleep(300);
            QImage picture;
            QString reason;
            QElapsedTimer timer;
            timer.start();
            const bool copied = buffer.copy(picture, &reason);
            std::printf("readied copy %.2f ms%s\n", timer.nsecsElapsed() / 1e6,
                        copied ? "" : qPrintable(QStringLiteral(", failed: ") + reason));
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
