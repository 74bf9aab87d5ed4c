// What the image service's picture check costs per upload: checkPicture over each file given,
// many times on one thread, in microseconds per check (the median of five rounds).
//   service_picture_check FILE...
#include "service/PictureCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const service::PictureFacts facts = service::checkPicture(bytes, 8192ull * 8192);
        if (!facts.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], facts.error.c_str());
            return 1;
        }
        std::vector<double> rounds;
        for (int round = 0; round < 5; ++round) {
            constexpr int checks = 50;
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; n < checks; ++n)
                if (!service::checkPicture(bytes, 8192ull * 8192).error.empty())
                    return 1;
            rounds.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count() /
                checks);
        }
        std::sort(rounds.begin(), rounds.end());
        std::printf("%s: %zu bytes, %ux%u, %.0f us a check\n", argv[i], bytes.size(), facts.width,
                    facts.height, rounds[2]);
    }
}
