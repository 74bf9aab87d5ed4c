// Encode times of the upload's export on real files: the JPEG alone, the PNG alone, and the
// whole export as the Upload runs it (both encoders side by side, the smaller file kept).
// Usage: export_bench [Google Benchmark options], for example --benchmark_repetitions=5
#include "BenchPictures.h"
#include "export/ExportedPicture.h"
#include "export/JpegEncoder.h"
#include "export/PngEncoder.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Registers the JPEG, PNG and whole-export benchmarks for each default picture and hands them to
// Google Benchmark. main loads the pictures once, before any timing, so decoding is not measured.
// A benchmark body writes into a temporary folder of its own, which goes when the body returns, so
// file sizes are read before that. The two single encoders overwrite one path and share the
// counters here; the whole export builds a new object in each pass.
void counters(benchmark::State& state, const QImage& picture, const QString& file)
{
    state.counters["kB"] = static_cast<double>(QFileInfo(file).size()) / 1024.0;
    // The library multiplies this by the passes and divides by the time: 1920x1080 is 2.07 Mpx, so
    // 100 ms a pass shows about 20.7.
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(picture.width()) * picture.height() / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void jpegEncode(benchmark::State& state, const QImage& picture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tmp.jpg"));
    for (auto _ : state)
        writeJpegFile(picture, path);
    counters(state, picture, path);
}

void pngEncode(benchmark::State& state, const QImage& picture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tmp.png"));
    for (auto _ : state)
        writePngFile(picture, path);
    counters(state, picture, path);
}

void wholeExport(benchmark::State& state, const QImage& picture)
{
    QTemporaryDir shots;
    qint64 kept = 0;
    for (auto _ : state) {
        ExportedPicture exported(picture, shots.path());
        // Read while the export object still exists, since it ends with the pass; the lookup is
        // therefore part of the timed work.
        kept = QFileInfo(exported.kept().path).size();
    }
    state.counters["kB"] = static_cast<double>(kept) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    static std::vector<bench::NamedPicture> pictures;
    for (const QString& name : bench::defaultPictures())
        pictures.push_back(bench::loadPicture(name));
    for (const auto& p : pictures) {
        const std::string n = p.name.toStdString();
        const QImage& image = p.image;
        benchmark::RegisterBenchmark(("jpeg/" + n).c_str(), jpegEncode, image)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
        benchmark::RegisterBenchmark(("png/" + n).c_str(), pngEncode, image)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
        // Wall time, because the two encoders run side by side and the calling thread's CPU time
        // would not show the wait.
        benchmark::RegisterBenchmark(("export/" + n).c_str(), wholeExport, image)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
