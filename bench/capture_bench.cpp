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
#include "platform/wayland/Portal.h"
#include "platform/wayland/PortalFile.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QBuffer>
#include <QDBusConnection>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The X server holds the overlay's picture in the window: a window manager that frames the
// window first (KWin) or maps it late (GNOME Shell) may let the first paint go to a window that
// is not yet viewable; the paint that counts is the one the server kept. Reads one pixel back.
bool serverHoldsPicture(TForm2& form2)
{
    const QImage& picture = form2.Image1->picture();
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (picture.isNull() || !c)
        return true;
    const QPoint centre(picture.width() / 2, picture.height() / 2);
    const xcb_window_t window = static_cast<xcb_window_t>(form2.winId());
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(centre.x()),
                                          int16_t(centre.y()), 1, 1, ~0u),
                            nullptr);
    bool same = false;
    if (reply && xcb_get_image_data_length(reply) >= 4) {
        quint32 shown = 0;
        std::memcpy(&shown, xcb_get_image_data(reply), 4);
        same = (shown & 0xffffff) == (picture.pixel(centre) & 0xffffff);
    }
    std::free(reply);
    return same;
}

// After the paint: its flush goes out, the server draws it, and a late map is waited for.
void untilServerHoldsPicture(TForm2& form2, const QElapsedTimer& timer)
{
    // The flush follows the paint in the same pass; let it go out, and the server draw it.
    QCoreApplication::processEvents();
    platform::waitForDisplay();
    while (!serverHoldsPicture(form2) && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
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
    untilServerHoldsPicture(form2, timer);
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    return painted ? ms : -1;
}

// Wall-clock milliseconds, to set beside the bus monitor's times.
double wallMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The first capture as --first times it, with the wall-clock times of its start, of the copy
// in hand and of its end.
void firstStages()
{
    Capture c;
    captureWait(c.form2);
    bool painted = false;
    QObject::connect(c.form2.Image1, &TImage::Painted, [&] { painted = true; });
    double copied = 0;
    QElapsedTimer timer;
    const double start = wallMs();
    timer.start();
    c.form2.ShowOverlay([&] { copied = wallMs(); });
    while (!painted && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    untilServerHoldsPicture(c.form2, timer);
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("stages %.3f %.3f %.3f %.2f\n", start, copied, wallMs(), painted ? ms : -1);
}

// The portal's screen copy step by step, as copyScreenThroughPortal takes it: the desktop's
// answer, the file read, the decoding and the conversion.
void portalParts()
{
    QElapsedTimer timer;
    timer.start();
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    const auto answer = platform::portal::request(
        QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"), {QString()},
        {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}}, 15000);
    const double answered = timer.nsecsElapsed() / 1e6;
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    if (!answer.answered || answer.code != 0 || !uri.isLocalFile()) {
        std::printf("portal parts: no picture (code %u)\n", answer.code);
        return;
    }
    QByteArray bytes;
    if (!platform::takePortalFile(uri.toLocalFile(), asked, bytes, nullptr)) {
        std::printf("portal parts: the file was not taken\n");
        return;
    }
    const double read = timer.nsecsElapsed() / 1e6;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QImage decoded = reader.read();
    const double decodedAt = timer.nsecsElapsed() / 1e6;
    QImage picture = std::move(decoded);
    picture.convertTo(QImage::Format_RGB32);
    const double converted = timer.nsecsElapsed() / 1e6;
    std::printf("portal parts: answer %.2f read %.2f decode %.2f convert %.2f ms, %lld bytes "
                "of %s, %dx%d\n",
                answered, read - answered, decodedAt - read, converted - decodedAt,
                static_cast<long long>(bytes.size()), reader.format().constData(), picture.width(),
                picture.height());
}

// When the overlay's window first had an Expose and its picture a paint, in milliseconds from
// the first event seen after start().
class Steps : public QObject
{
public:
    explicit Steps(TForm2& form2)
    {
        form2.winId();
        form2.windowHandle()->installEventFilter(this);
        form2.Image1->installEventFilter(this);
        QObject::connect(form2.Image1, &TImage::Painted, this, [this] {
            if (painted == 0)
                painted = clock_.nsecsElapsed() / 1e6;
        });
    }
    double at(QEvent::Type type) const { return seen_.value(type, -1); }
    double painted = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!clock_.isValid() && event->type() == QEvent::Show)
            clock_.start();
        if (clock_.isValid() && !seen_.contains(event->type()))
            seen_.insert(event->type(), clock_.nsecsElapsed() / 1e6);
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer clock_;
    QHash<int, double> seen_;
};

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
    if (argc > 1 && std::strcmp(argv[1], "--first-stages") == 0) {
        firstStages();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--portal-parts") == 0) {
        portalParts();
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
        // The showing's own steps, from the window's events.
        Steps steps(c.form2);
        const double shown = overlayMilliseconds(c.form2);
        std::printf("first copy %.2f ms, first showing with a later copy %.2f ms (expose %.2f, "
                    "paint %.2f to %.2f)\n",
                    grab, shown, steps.at(QEvent::Expose), steps.at(QEvent::Paint), steps.painted);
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
            buffer.prepare(QGuiApplication::primaryScreen());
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
