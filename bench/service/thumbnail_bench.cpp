// What a gallery thumbnail costs: the time to make one from each picture given (median of a
// number of runs, on one core), its size, and the memory the making took at its peak.
//   thumbnail_bench RUNS PICTURE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "service/pages/Thumbnail.h"

namespace {

long peakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: thumbnail_bench RUNS PICTURE...\n";
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string picture = bytes.str();
        const long before = peakKb();
        std::vector<double> ms;
        std::size_t size = 0;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const auto made = service::makeThumbnail(picture, 100'000'000);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (!made) {
                std::cerr << argv[i] << ": no thumbnail\n";
                return 1;
            }
            size = made->size();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-44s %8zu bytes in, %6.1f ms (median of %d), %6zu bytes out, peak +%ld KB\n",
                    argv[i], picture.size(), ms[ms.size() / 2], runs, size, peakKb() - before);
    }
    return 0;
}
