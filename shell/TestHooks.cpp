// The program the tests run: a test run (VANTELO_PROBE set) may name a test instance of the
// service in VANTELO_SERVICE_URL, so tests run their own service on a free port and never
// meet a service the user runs on the default one.
#include "platform/Stamps.h"
#include "shell/ServiceAddress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

QString builtInServiceBaseUrl()
{
    if (qEnvironmentVariableIsSet("VANTELO_PROBE")) {
        QString test = qEnvironmentVariable("VANTELO_SERVICE_URL");
        if ((test.startsWith(QLatin1String("http://")) ||
             test.startsWith(QLatin1String("https://"))) &&
            test.endsWith(QLatin1Char('/')) && test.size() > 9)
            return test;
    }
    return QStringLiteral(VANTELO_SERVICE_BASE_URL);
}

namespace {

// The stamps' file, opened once for the run; -1 when VANTELO_STAMPS is not set.
class StampFile
{
public:
    StampFile()
    {
        const char* path = std::getenv("VANTELO_STAMPS");
        if (path && *path)
            fd_ = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    ~StampFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StampFile(const StampFile&) = delete;
    StampFile& operator=(const StampFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace

void platform::stamp(const char* name)
{
    static const StampFile file;
    if (file.fd() < 0)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    const int length =
        std::snprintf(line, sizeof(line), "%.3f %d %s\n",
                      double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6, int(::getpid()), name);
    // One write per line: lines of several threads and processes never mix (O_APPEND).
    if (length > 0) {
        [[maybe_unused]] const auto written =
            ::write(file.fd(), line, size_t(std::min<int>(length, sizeof(line) - 1)));
    }
}
