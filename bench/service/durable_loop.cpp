// The machine's own limit for the work an upload must finish before it is acknowledged: write
// the file, fsync it, rename it into place, fsync the folder; from N threads at once.
//   service_durable_loop FOLDER FILE THREADS SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Starts the threads, lets them store copies of one file until the time is up, then prints the
// rate. The input is read into memory once, so only the storing is measured. The threads share the
// stop flag and the counter, and a failed step aborts the whole run.
int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER FILE THREADS SECONDS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int threads = std::atoi(argv[3]);
    const auto seconds = std::chrono::seconds(std::atoi(argv[4]));
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (long i = 0; !stop; ++i) {
                // Thread and round make the name unique: thread 2 in its round 15 writes 2-15, so
                // threads never meet on a file.
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                const std::string temp = folder + "/.tmp-" + name, final = folder + "/" + name;
                const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                // The data is synced before the rename, so the final name cannot appear after a
                // crash with its contents missing.
                if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
                    ::fsync(fd) != 0 || ::close(fd) != 0 ||
                    ::rename(temp.c_str(), final.c_str()) != 0)
                    std::abort();
                // Syncing the file does not cover its directory entry; this makes the rename
                // itself last.
                const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir < 0 || ::fsync(dir) != 0)
                    std::abort();
                ::close(dir);
                ++done;
            }
        });
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds);
    stop = true;
    for (auto& w : workers)
        w.join();
    // Taken after the joins, as files finished after the stop count too: 10 s asked and 0.2 s of
    // finishing divide by 10.2.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f files/s (%ld files in %.1f s, %d threads)\n", double(done) / elapsed,
                long(done), elapsed, threads);
    return 0;
}
