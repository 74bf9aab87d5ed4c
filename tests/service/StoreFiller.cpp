// Fills an embedded store (a data folder) with accounts and small valid pictures through the
// store's own code, as uploads and the operator's `account add` would have made them:
//   vantelo_store_filler DIR PICTURES ACCOUNTS
// Account N is "user-N" with the password "pw", "secret", "bob-pw" or "p\xe4ssword" as N % 4
// says; every third picture is anonymous.
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <png.h>
#include <sodium.h>

#include "service/Accounts.h"
#include "service/Md5.h"
#include "service/Settings.h"
#include "service/Store.h"
#include "service/Text.h"

namespace store_filler {

void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

void pngFlush(png_structp) {}

// A small PNG whose pixels depend on `seed`: no two seeds give the same bytes.
std::string picture(unsigned seed)
{
    const int width = 8 + static_cast<int>(seed % 17), height = 8 + static_cast<int>(seed % 11);
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned v = seed * 2654435761u + static_cast<unsigned>(y * width + x) * 40503u;
            row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(v >> 24);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(v >> 16);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(seed >> (y % 3 * 8));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace store_filler

int main(int argc, char** argv)
{
    if (argc != 4 || sodium_init() < 0) {
        std::cerr << "usage: vantelo_store_filler DIR PICTURES ACCOUNTS\n";
        return 2;
    }
    service::Settings settings;
    settings.data = argv[1];
    const int pictures = std::stoi(argv[2]);
    const int accounts = std::stoi(argv[3]);
    auto store = service::openStore(settings);
    service::DigestHasher hasher;
    const std::int64_t start = 1'700'000'000;

    // The hashes as `account add` makes them; two at a time, as the hasher allows.
    std::atomic<int> nextAccount{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int n; (n = nextAccount++) <= accounts;) {
                static const char* const passwords[] = {"pw", "secret", "bob-pw", "p\xe4ssword"};
                const std::string password = passwords[n % 4];
                const std::string hash =
                    hasher.hash(service::md5UpperHex(service::passwordBytes(password)));
                store->addAccount("user-" + std::to_string(n), hash, start + n);
            }
        });
    for (auto& t : threads)
        t.join();
    threads.clear();

    // Many writers at once: their rows share commits, as concurrent uploads do.
    std::atomic<int> nextPicture{0};
    std::atomic<bool> failed{false};
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (int i; (i = nextPicture++) < pictures && !failed;) {
                service::Picture p;
                p.name = service::randomToken(16) + ".png";
                p.login =
                    i % 3 == 0 || accounts == 0 ? "" : "user-" + std::to_string(i % accounts + 1);
                p.comment = i % 5 == 0 ? "" : "comment " + std::to_string(i) + " \xe9t\xe9";
                p.type = "image/png";
                const std::string bytes = store_filler::picture(static_cast<unsigned>(i + 1));
                p.size = static_cast<std::int64_t>(bytes.size());
                p.created = start + 1000 + i;
                // Anonymous pictures expire long after the test: the copy keeps the date.
                p.expires = p.login.empty() ? start + 4'000'000'000LL + i : 0;
                try {
                    store->addPicture(p, bytes);
                } catch (const std::exception& e) {
                    std::cerr << "vantelo_store_filler: " << e.what() << "\n";
                    failed = true;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    if (failed)
        return 1;
    std::cout << "filled " << settings.data << ": " << accounts << " accounts, " << pictures
              << " pictures\n";
    return 0;
}
