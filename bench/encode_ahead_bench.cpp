// Upload with the picture encoded while the editor showed it, against today's road that
// encodes everything at the click with one deflate stream, in the same process and in turn.
//
//   encode_ahead_bench [runs] [pictures...]
//       For each picture and run: the editor holds the picture for 2 s with an arrow drawn
//       1 s before the click ("settled"), or 100 ms before it ("arrow"); then the main window's
//       Upload posts to a listener on the service's address. Prints medians of the time from
//       the click to the first request byte, with today's figure measured in between, the
//       peak memory above the round's start from the editor's start to the upload's end in raw
//       picture sizes, the memory the round left after the editor is gone, and in how many runs the
//       background work was complete at the click. Needs a display.
//   encode_ahead_bench sizes [pictures...]
//       The PNG's size in bands against one zlib stream at level 9.
//
// <picture> is a file name in the shared bench folder, a path, or "desk4k" (3840x2160).
#include "BenchPictures.h"
#include "BenchWire.h"
#include "capture/Canvas.h"
#include "export/EncodingAhead.h"
#include "export/JpegEncoder.h"
#include "export/PictureExport.h"
#include "export/PngEncoder.h"
#include "export/SplitPng.h"
#include "platform/SettingsStore.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::ms;
using bench::procStatusKb;
using bench::resetPeakMemory;
using bench::WireListener;

QStringList picturesFrom(int argc, char** argv, int first)
{
    QStringList names;
    for (int i = first; i < argc; ++i)
        names << QString::fromLocal8Bit(argv[i]);
    return names.isEmpty()
               ? QStringList{QStringLiteral("desk_1920x1080.png"), QStringLiteral("desk4k"),
                             QStringLiteral("photo_1920x1080.png")}
               : names;
}

// Keeps the event loop running, as the editor's does while the user looks at the picture.
// The editor waiting for the user: the GUI thread sleeps in its event loop, as it does there,
// and leaves the cores to the background work.
void showFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// An arrow across the picture in red, reported as the editor's drawing tools report it.
void drawArrow(QImage& picture, EncodingAhead& ahead, int shift)
{
    Canvas canvas(&picture);
    canvas.penColor = Qt::red;
    canvas.penWidth = 2;
    const int w = picture.width(), h = picture.height();
    ahead.changed(DrawArrow(canvas, w / 5 + shift, h * 3 / 5, w * 3 / 5, h / 4 + shift, 20, 16));
}

// Today's Upload up to the post: both files written at the click, the PNG as one stream.
void todaysUpload(TMainForm& form, const QImage& picture)
{
    QTemporaryDir folder;
    const QString base = folder.filePath(QStringLiteral("tmp"));
    auto jpeg = std::async(std::launch::async,
                           [&] { writeJpegFile(picture, base + QStringLiteral(".jpg")); });
    writePngFile(picture, base + QStringLiteral(".png"));
    jpeg.get();
    const KeptFile kept = keepSmaller(base);
    form.UploadImg(kept.path, QString(), kept.isJpeg);
}

int ahead(int runs, const QStringList& names)
{
    QTemporaryDir home;
    QTemporaryDir shots;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("0"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save_to"), shots.path());
    }
    auto listener = std::make_unique<WireListener>(0);
    // As a test run: the service's address may then be the listener's own free port.
    qputenv("VANTELO_PROBE", home.filePath(QStringLiteral("probe")).toLocal8Bit());
    qputenv("VANTELO_SERVICE_URL",
            QStringLiteral("http://127.0.0.1:%1/").arg(listener->port()).toLocal8Bit());
    const quint16 servicePort = static_cast<quint16>(QUrl(serviceBaseUrl()).port(80));
    if (servicePort != listener->port())
        listener = std::make_unique<WireListener>(servicePort);
    if (!listener->listening()) {
        std::printf("cannot listen on %s\n", qPrintable(serviceBaseUrl()));
        return 1;
    }
    QWidget appWindow;
    appWindow.setWindowTitle(QStringLiteral("Vantelo v0.25"));
    TMainForm form(&appWindow, {QStringLiteral("vantelo"), QStringLiteral("-tray")});
    const bench::ModalCloser closer;
    if (form.FormCreate() != TMainForm::StartOutcome::Running)
        return 1;
    showFor(200);
    const long idleKb = procStatusKb("VmRSS:");
    std::printf("idle memory %.1f MB, %d cores; click to first request byte, median of %d\n",
                idleKb / 1024.0, encoderThreads(), runs);
    std::printf("%-22s %-8s %9s %9s %7s %11s %10s %8s\n", "picture", "edit", "today ms", "ahead ms",
                "ratio", "peak x raw", "left MB", "ready");

    for (const QString& name : names) {
        const bench::NamedPicture loaded = bench::loadPicture(name);
        const double raw = static_cast<double>(loaded.image.sizeInBytes());
        for (const int lastEditMs : {1000, 100}) {
            std::vector<double> today, early, ratio, peak, left;
            int ready = 0;
            for (int i = 0; i < runs; ++i) {
                // Today: the same picture with the same arrow, everything done at the click.
                {
                    QImage picture = loaded.image.copy();
                    EncodingAhead unused;
                    drawArrow(picture, unused, i);
                    listener->clear();
                    const auto start = Clock::now();
                    todaysUpload(form, picture);
                    if (const auto first = listener->firstByte())
                        today.push_back(ms(*first - start));
                }
                // Measured from the round's start: what today's road left in this process (the
                // allocator keeps some of it) is not the round's own.
                long roundKb = 0;
                {
                    resetPeakMemory();
                    roundKb = procStatusKb("VmRSS:");
                    QImage picture = loaded.image.copy();
                    QImage backup = loaded.image.copy(); // the editor's copy for a discard
                    {
                        EncodingAhead ahead;
                        ahead.begin(&picture);
                        showFor(2000 - lastEditMs);
                        drawArrow(picture, ahead, i);
                        showFor(lastEditMs);
                        listener->clear();
                        ready += ahead.upToDate() ? 1 : 0;
                        const auto start = Clock::now();
                        PreparedEncodings prepared = ahead.take();
                        backup = QImage(); // the editor closes
                        // The editor's picture goes with the editor: only the handler holds it.
                        form.UploadEditedPicture(std::exchange(picture, QImage()), QString(), {},
                                                 &prepared);
                        if (const auto first = listener->firstByte()) {
                            early.push_back(ms(*first - start));
                            if (today.size() == early.size())
                                ratio.push_back(early.back() / today.back());
                        }
                    }
                    peak.push_back(static_cast<double>(procStatusKb("VmHWM:") - roundKb) * 1024.0 /
                                   raw);
                }
                showFor(100);
                left.push_back((procStatusKb("VmRSS:") - roundKb) / 1024.0);
            }
            std::printf("%-22s %-8s %9.1f %9.1f %7.3f %11.2f %10.1f %6d/%d\n",
                        qPrintable(loaded.name), lastEditMs == 1000 ? "1 s" : "100 ms",
                        median(today), median(early), median(ratio), median(peak), median(left),
                        ready, runs);
            std::fflush(stdout);
        }
    }
    return 0;
}

int sizes(const QStringList& names)
{
    QTemporaryDir dir;
    std::printf("%-22s %12s %12s %9s\n", "picture", "one stream", "in bands", "change");
    for (const QString& name : names) {
        const bench::NamedPicture p = bench::loadPicture(name);
        const QString path = dir.filePath(QStringLiteral("one.png"));
        writePngFile(p.image, path);
        const double single = static_cast<double>(QFileInfo(path).size());
        const double split = static_cast<double>(encodeSplitPng(p.image).size());
        std::printf("%-22s %12.0f %12.0f %8.3f%%\n", qPrintable(p.name), single, split,
                    (split / single - 1) * 100);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "sizes" && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (mode == "sizes")
        return sizes(picturesFrom(argc, argv, 2));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return ahead(runs, picturesFrom(argc, argv, 2));
}
