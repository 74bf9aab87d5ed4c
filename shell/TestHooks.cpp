// The program the tests run: a test run (VANTELO_PROBE set) may name a test instance of the
// service in VANTELO_SERVICE_URL, so tests run their own service on a free port and never
// meet a service the user runs on the default one.
#include "platform/Stamps.h"
#include "shell/ServiceAddress.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

QString builtInServiceBaseUrl()
{
    if (qEnvironmentVariableIsSet("VANTELO_PROBE")) {
        QString test = qEnvironmentVariable("VANTELO_SERVICE_URL");
        if ((test.startsWith(QLatin1String("http://")) ||
             test.startsWith(QLatin1String("https://"))) &&
            test.endsWith(QLatin1Char('/')) && test.size() > 9)
            return test;
    }
    const QString built = QStringLiteral(VANTELO_SERVICE_BASE_URL);
    return built.isEmpty() ? localServiceBaseUrl() : built;
}

namespace {

// The stamps' file, opened once for the run, unbuffered; null when VANTELO_STAMPS is not set.
class StampFile
{
public:
    StampFile()
    {
        const char* path = std::getenv("VANTELO_STAMPS");
        if (path && *path)
            file_ = std::fopen(path, "a");
        if (file_)
            std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~StampFile()
    {
        if (file_)
            std::fclose(file_);
    }
    StampFile(const StampFile&) = delete;
    StampFile& operator=(const StampFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

} // namespace

void platform::stamp(const char* name)
{
    static const StampFile file;
    if (!file.get())
        return;
    // The monotonic clock, which every process of the run shares.
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    char line[128];
    const int length =
        std::snprintf(line, sizeof(line), "%.3f %lld %s\n", ms,
                      static_cast<long long>(QCoreApplication::applicationPid()), name);
    // One unbuffered write per line, appended: lines of several threads and processes never mix.
    if (length > 0)
        std::fwrite(line, 1, size_t(std::min<int>(length, sizeof(line) - 1)), file.get());
}
