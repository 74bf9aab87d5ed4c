// The editor's undo and redo on a 4K picture, and Upload right after an undo.
//
//   undo_bench steps [runs]
//       50 marks of each kind (arrows, pencil strokes, rectangles, pixelated areas) on a
//       3840x2160 desktop-like picture, committed as the editor commits them: the old pixels
//       of what they touch kept per step. Prints the pixels the 50 steps hold (against one
//       copy of the picture), the process's memory growth in the first run, and the median
//       time of one commit,
//       one undo and one redo; then checks that 50 undos give back the picture exactly.
//   undo_bench upload [runs [pictures...]]
//       The editor's picture encoded ahead for 2 s with two arrows drawn, then the last one
//       undone 1 s or 100 ms before the click; Upload posts to a listener on the service's
//       address. Prints the median time from the click to the first request byte, with the same
//       road without the undo measured in between. <picture> as encode_ahead_bench takes it.
#include "BenchPictures.h"
#include "BenchWire.h"
#include "capture/ArrowGeometry.h"
#include "capture/Canvas.h"
#include "capture/tools/Pixelate.h"
#include "capture/tools/StrokeArea.h"
#include "capture/tools/UndoHistory.h"
#include "export/EncodingAhead.h"
#include "platform/SettingsStore.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"

#include <QApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::ms;
using bench::procStatusKb;
using bench::WireListener;

constexpr int Steps = 50;

void showFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// One committed mark: the pixels it will touch saved, then drawn in copy mode. Gives the
// pixels changed.
using Mark = std::function<QRegion(QImage&, UndoHistory&, QRandomGenerator&)>;

QRegion arrowMark(QImage& picture, UndoHistory& history, QRandomGenerator& random)
{
    const int w = picture.width(), h = picture.height();
    const QPoint from(random.bounded(w), random.bounded(h));
    const QPoint to(random.bounded(w), random.bounded(h));
    const auto ends = arrowHeadEnds(from.x(), from.y(), to.x(), to.y(), 20, 16);
    if (!ends)
        return {};
    history.aboutToChange(
        picture, strokeArea({QLine(from, to), QLine(to, ends->first), QLine(to, ends->second)}, 2));
    Canvas canvas(&picture);
    canvas.penColor = Qt::red;
    canvas.penWidth = 2;
    return DrawArrow(canvas, from.x(), from.y(), to.x(), to.y(), 20, 16);
}

QRegion pencilMark(QImage& picture, UndoHistory& history, QRandomGenerator& random)
{
    Canvas canvas(&picture);
    canvas.penColor = Qt::blue;
    canvas.penWidth = 2;
    QPoint at(random.bounded(picture.width()), random.bounded(picture.height()));
    canvas.moveTo(at);
    QRegion changed;
    // A scribble of 200 pointer moves, a few pixels each, as the pointer reports them.
    for (int i = 0; i < 200; ++i) {
        const QPoint next = at + QPoint(random.bounded(-6, 9), random.bounded(-6, 7));
        history.aboutToChange(picture, strokeArea({QLine(at, next)}, 2));
        changed += canvas.lineTo(next);
        at = next;
    }
    return changed;
}

QRegion rectangleMark(QImage& picture, UndoHistory& history, QRandomGenerator& random)
{
    const QPoint a(random.bounded(picture.width()), random.bounded(picture.height()));
    const QPoint b(random.bounded(picture.width()), random.bounded(picture.height()));
    Canvas canvas(&picture);
    canvas.penColor = Qt::green;
    canvas.penWidth = 2;
    // The editor finds the outline's pixels by drawing it twice with NOT-XOR.
    canvas.mix = PenMix::NotXor;
    const QRegion area = canvas.rectangle(a, b);
    canvas.rectangle(a, b);
    canvas.mix = PenMix::Copy;
    history.aboutToChange(picture, area);
    return canvas.rectangle(a, b);
}

QRegion pixelateMark(QImage& picture, UndoHistory& history, QRandomGenerator& random)
{
    const QRect area(random.bounded(picture.width() - 400), random.bounded(picture.height() - 200),
                     400, 200);
    history.aboutToChange(picture, area);
    return pixelate(picture, area);
}

int steps(int runs)
{
    const bench::NamedPicture loaded = bench::loadPicture(QStringLiteral("desk4k"));
    const double raw = static_cast<double>(loaded.image.sizeInBytes());
    std::printf("%d steps on %dx%d (one copy of the picture: %.1f MB), median of %d runs\n", Steps,
                loaded.image.width(), loaded.image.height(), raw / 1048576.0, runs);
    std::printf("%-18s %10s %9s %10s %9s %9s %9s %6s\n", "marks", "held MB", "x copy", "RSS+ MB",
                "commit ms", "undo ms", "redo ms", "exact");
    const std::pair<const char*, Mark> kinds[] = {{"arrows", arrowMark},
                                                  {"pencil strokes", pencilMark},
                                                  {"rectangles", rectangleMark},
                                                  {"pixelated 400x200", pixelateMark}};
    for (const auto& [name, mark] : kinds) {
        std::vector<double> held, grown, commit, undo, redo;
        int exact = 0;
        for (int run = 0; run < runs; ++run) {
            QImage picture = loaded.image.copy();
            const QImage before = picture.copy();
            QRandomGenerator random(static_cast<quint32>(run + 1));
            const long startKb = procStatusKb("VmRSS:");
            {
                UndoHistory history;
                for (int i = 0; i < Steps; ++i) {
                    const auto start = Clock::now();
                    mark(picture, history, random);
                    history.commit();
                    commit.push_back(ms(Clock::now() - start));
                }
                held.push_back(static_cast<double>(history.heldBytes()));
                // The first run's: later ones reuse what the allocator kept of the earlier.
                if (run == 0)
                    grown.push_back((procStatusKb("VmRSS:") - startKb) / 1024.0);
                const QImage after = picture.copy();
                for (int i = 0; i < Steps; ++i) {
                    const auto start = Clock::now();
                    history.undo(picture);
                    undo.push_back(ms(Clock::now() - start));
                }
                exact += picture == before;
                for (int i = 0; i < Steps; ++i) {
                    const auto start = Clock::now();
                    history.redo(picture);
                    redo.push_back(ms(Clock::now() - start));
                }
                exact += picture == after;
            }
        }
        std::printf("%-18s %10.2f %9.3f %10.1f %9.3f %9.3f %9.3f %3d/%d\n", name,
                    median(held) / 1048576.0, median(held) / raw, median(grown), median(commit),
                    median(undo), median(redo), exact, 2 * runs);
        std::fflush(stdout);
    }
    return 0;
}

void drawArrow(QImage& picture, UndoHistory& history, EncodingAhead& ahead, int shift)
{
    const int w = picture.width(), h = picture.height();
    const QPoint from(w / 5 + shift, h * 3 / 5), to(w * 3 / 5, h / 4 + shift);
    const auto ends = arrowHeadEnds(from.x(), from.y(), to.x(), to.y(), 20, 16);
    history.aboutToChange(
        picture, strokeArea({QLine(from, to), QLine(to, ends->first), QLine(to, ends->second)}, 2));
    Canvas canvas(&picture);
    canvas.penColor = Qt::red;
    canvas.penWidth = 2;
    ahead.changed(DrawArrow(canvas, from.x(), from.y(), to.x(), to.y(), 20, 16));
    history.commit();
}

int upload(int runs, const QStringList& names)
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
    std::printf("Upload's click to the first request byte, median of %d runs\n", runs);
    std::printf("%-22s %-8s %12s %12s %8s\n", "picture", "edit", "no undo ms", "undo ms", "ready");
    for (const QString& name : names) {
        const bench::NamedPicture loaded = bench::loadPicture(name);
        for (const int lastEditMs : {1000, 100}) {
            std::vector<double> plain, undone;
            int ready = 0;
            for (int i = 0; i < runs; ++i) {
                for (const bool withUndo : {false, true}) {
                    QImage picture = loaded.image.copy();
                    UndoHistory history;
                    EncodingAhead ahead;
                    ahead.begin(&picture);
                    drawArrow(picture, history, ahead, i);
                    showFor(2000 - lastEditMs);
                    if (withUndo) {
                        // A second arrow, then the undo that takes it back, as the editor
                        // tells the encoder of both.
                        drawArrow(picture, history, ahead, i + 40);
                        ahead.changed(history.undo(picture));
                    } else {
                        drawArrow(picture, history, ahead, i + 40);
                    }
                    showFor(lastEditMs);
                    listener->clear();
                    ready += withUndo && ahead.upToDate() ? 1 : 0;
                    const auto start = Clock::now();
                    PreparedEncodings prepared = ahead.take();
                    form.UploadEditedPicture(std::exchange(picture, QImage()), QString(), {},
                                             &prepared);
                    if (const auto first = listener->firstByte())
                        (withUndo ? undone : plain).push_back(ms(*first - start));
                    showFor(100);
                }
            }
            std::printf("%-22s %-8s %12.1f %12.1f %6d/%d\n", qPrintable(loaded.name),
                        lastEditMs == 1000 ? "1 s" : "100 ms", median(plain), median(undone), ready,
                        runs);
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("steps");
    if (mode == "steps" && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QStringList names;
    for (int i = 3; i < argc; ++i)
        names << QString::fromLocal8Bit(argv[i]);
    if (mode == "upload")
        return upload(runs, names.isEmpty() ? bench::defaultPictures() : names);
    return steps(runs);
}
