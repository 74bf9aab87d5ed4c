// The road from the editor's Upload to the wire, against the PNG encode alone.
//
//   upload_road_bench png  <picture>      one PNG encode into a file (the yardstick)
//   upload_road_bench road <picture>      one Upload up to the UploadImg call: folder, both
//                                         encoders side by side, the smaller file chosen
//   upload_road_bench compare [runs] [pictures...]
//                                         both of the above in this process, medians and ratio
//   upload_road_bench wire [runs] [pictures...]
//                                         the main window's whole Upload with a listener on
//                                         the service's address: time to the first request
//                                         byte and the upload's peak memory (needs a display)
//   upload_road_bench picture <picture> <out.png>   saves a benchmark picture to look at
//
// <picture> is a file name in the shared bench folder, a path, or "desk4k" (3840x2160, made here).
// "png" and "road" are meant for farm-bench --vs; they time the same picture load.
#include "BenchPictures.h"
#include "BenchWire.h"
#include "export/ExportedPicture.h"
#include "export/PngEncoder.h"
#include "platform/SettingsStore.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::ms;
using bench::procStatusKb;
using bench::resetPeakMemory;
using bench::WireListener;

double pngOnce(const QImage& picture)
{
    QTemporaryDir dir;
    const auto start = Clock::now();
    writePngFile(picture, dir.filePath(QStringLiteral("tmp.png")));
    return ms(Clock::now() - start);
}

// What the Upload does before it calls UploadImg; the result is destroyed after the clock stops.
double roadOnce(const QImage& picture, const QString& saveTo)
{
    const auto start = Clock::now();
    ExportedPicture exported(picture, saveTo);
    return ms(Clock::now() - start);
}

QStringList picturesFrom(int argc, char** argv, int first)
{
    QStringList names;
    for (int i = first; i < argc; ++i)
        names << QString::fromLocal8Bit(argv[i]);
    return names.isEmpty() ? bench::defaultPictures() : names;
}

int compare(int runs, const QStringList& names)
{
    QTemporaryDir shots;
    std::printf("%-22s %10s %10s %8s   (median of %d, ms)\n", "picture", "png alone", "to call",
                "ratio", runs);
    for (const QString& name : names) {
        const bench::NamedPicture p = bench::loadPicture(name);
        std::vector<double> png, road, ratio;
        for (int i = 0; i < runs; ++i) {
            // In turn, so a drift of the machine's speed hits both alike.
            png.push_back(pngOnce(p.image));
            road.push_back(roadOnce(p.image, shots.path()));
            ratio.push_back(road.back() / png.back());
        }
        std::printf("%-22s %10.1f %10.1f %8.3f\n", qPrintable(p.name), median(png), median(road),
                    median(ratio));
    }
    return 0;
}

int wire(int runs, const QStringList& names)
{
    QTemporaryDir home;
    QTemporaryDir shots;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"), QStringLiteral("1"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save_to"), shots.path());
    }
    // A test run may name its own service address; a build that does not read it posts to the
    // built-in one, and the listener then takes that port.
    auto listener = std::make_unique<WireListener>(0);
    const QString probe = home.filePath(QStringLiteral("probe"));
    qputenv("VANTELO_PROBE", probe.toLocal8Bit());
    qputenv("VANTELO_SERVICE_URL",
            QStringLiteral("http://127.0.0.1:%1/").arg(listener->port()).toLocal8Bit());
    const quint16 servicePort = static_cast<quint16>(QUrl(serviceBaseUrl()).port(80));
    if (servicePort != listener->port())
        listener = std::make_unique<WireListener>(servicePort);
    if (!listener->listening()) {
        std::printf("cannot listen on %s: is the image service running?\n",
                    qPrintable(serviceBaseUrl()));
        return 1;
    }
    QWidget appWindow;
    appWindow.setWindowTitle(QStringLiteral("Vantelo v0.25"));
    TMainForm form(&appWindow, {QStringLiteral("vantelo"), QStringLiteral("-tray")});
    const bench::ModalCloser closer;
    if (form.FormCreate() != TMainForm::StartOutcome::Running)
        return 1;
    QCoreApplication::processEvents();
    const long idleKb = procStatusKb("VmRSS:");

    std::printf("idle memory %.1f MB; the upload copies each picture into %s\n", idleKb / 1024.0,
                qPrintable(shots.path()));
    std::printf("%-22s %10s %12s %14s %10s\n", "picture", "to wire ms", "png alone ms",
                "peak-idle MB", "x raw");
    for (const QString& name : names) {
        std::vector<double> toWire, png, peak;
        double raw = 0;
        QString shown;
        for (int i = 0; i < runs; ++i) {
            QImage picture;
            {
                bench::NamedPicture p = bench::loadPicture(name);
                shown = p.name;
                picture = std::move(p.image);
            }
            raw = static_cast<double>(picture.sizeInBytes());
            png.push_back(pngOnce(picture));
            listener->clear();
            resetPeakMemory();
            const auto start = Clock::now();
            // The editor's copy of the picture goes with the editor: only the handler holds one.
            form.UploadEditedPicture(std::exchange(picture, QImage()), QString());
            peak.push_back(static_cast<double>(procStatusKb("VmHWM:") - idleKb) * 1024.0);
            if (const auto first = listener->firstByte())
                toWire.push_back(ms(*first - start));
        }
        const QString wireText =
            toWire.empty() ? QStringLiteral("no request") : QString::number(median(toWire), 'f', 1);
        std::printf("%-22s %10s %12.1f %14.1f %10.2f\n", qPrintable(shown), qPrintable(wireText),
                    median(png), median(peak) / 1048576.0, median(peak) / raw);
        if (!toWire.empty())
            std::printf("%-22s ratio to the PNG encode: %.3f\n", "", median(toWire) / median(png));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("compare");
    if (mode != "wire" && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if ((mode == "png" || mode == "road") && argc > 2) {
        const bench::NamedPicture p = bench::loadPicture(QString::fromLocal8Bit(argv[2]));
        QTemporaryDir shots;
        std::printf("%.1f ms\n",
                    mode == "png" ? pngOnce(p.image) : roadOnce(p.image, shots.path()));
        return 0;
    }
    if (mode == "picture" && argc > 3) {
        return bench::loadPicture(QString::fromLocal8Bit(argv[2]))
                       .image.save(QString::fromLocal8Bit(argv[3]))
                   ? 0
                   : 1;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (mode == "compare")
        return compare(runs, picturesFrom(argc, argv, 3));
    if (mode == "wire")
        return wire(runs, picturesFrom(argc, argv, 3));
    std::fprintf(stderr, "usage: see the top of upload_road_bench.cpp\n");
    return 2;
}
