// The pages as a browser shows them: Debian's headless Chromium opens the gallery, a picture's
// page, the sign-in and an error page at a desktop's and a phone's width, saves a screenshot
// of each and reads facts of the layout from the DOM (tests/support/browser_pages.py).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <png.h>

#include <gtest/gtest.h>

#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// Runs the page reader; its lines by "page/width", each a map of its facts.
std::map<std::string, std::map<std::string, std::string>>
readPages(const std::string& shots, const std::vector<std::string>& arguments)
{
    std::string command = "python3 " + std::string(VANTELO_SOURCE_DIR) +
                          "/tests/support/browser_pages.py '" + shots + "'";
    for (const std::string& a : arguments)
        command += " '" + a + "'";
    command += " 2>&1";
    std::map<std::string, std::map<std::string, std::string>> pages;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) {
        ADD_FAILURE() << "cannot run " << command;
        return pages;
    }
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    const int status = ::pclose(out);
    EXPECT_EQ(status, 0) << text;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, word;
        words >> key;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos)
                pages[key][word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return pages;
}

struct Gray
{
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

Gray readPng(const std::string& path)
{
    Gray g;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return g;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return g;
    }
    g.width = static_cast<int>(image.width);
    g.height = static_cast<int>(image.height);
    g.pixels = std::move(pixels);
    return g;
}

// The share of 16 × 16 blocks whose mean brightness differs by more than 16 of 255: text
// drawn a little differently moves few of them, a panel or a grid laid out differently many.
double differingBlocks(const Gray& a, const Gray& b)
{
    constexpr int Block = 16;
    int blocks = 0, differing = 0;
    for (int by = 0; by + Block <= a.height; by += Block)
        for (int bx = 0; bx + Block <= a.width; bx += Block) {
            long sumA = 0, sumB = 0;
            for (int y = by; y < by + Block; ++y)
                for (int x = bx; x < bx + Block; ++x) {
                    sumA += a.pixels[static_cast<std::size_t>(y) * a.width + x];
                    sumB += b.pixels[static_cast<std::size_t>(y) * b.width + x];
                }
            ++blocks;
            differing += std::abs(sumA - sumB) > 16L * Block * Block ? 1 : 0;
        }
    return blocks ? double(differing) / blocks : 1.0;
}

int number(const std::map<std::string, std::string>& facts, const std::string& name)
{
    auto it = facts.find(name);
    return it == facts.end() ? -1 : std::atoi(it->second.c_str());
}

} // namespace

TEST(PagesInChromium, LookRightOnADesktopAndAPhone)
{
    ServiceProcess service;
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    std::vector<std::string> names;
    for (unsigned i = 0; i < 7; ++i) {
        const std::string picture = i % 3 == 2 ? jpegPicture(900 + 90 * i, 500 + 40 * i, i)
                                               : pngPicture(900 + 90 * i, 500 + 40 * i, i);
        const Answer a = ask(port, uploadRequest(port, picture, i % 3 == 2,
                                                 "Build log " + std::to_string(i), "ann", "pw"));
        names.push_back(nameOf(a.body));
    }
    const std::string anonymous =
        nameOf(ask(port, uploadRequest(port, pngPicture(1200, 700, 9), false,
                                       "A long comment that has to wrap on a phone's narrow "
                                       "screen without pushing the page sideways",
                                       "", ""))
                   .body);
    const std::string session = sessionCookie(port, "ann", "pw");
    ASSERT_FALSE(session.empty());

    const char* shotsEnv = std::getenv("VANTELO_SHOTS");
    TempFolder own;
    const std::string shots = shotsEnv && *shotsEnv ? std::string(shotsEnv) + "/pages" : own.path();
    const std::string base = service.baseUrl();
    auto signedIn =
        readPages(shots, {"--cookie", session, "gallery=" + base + "user/ann",
                          "confirm=" + base + "user/ann?action=remove&name=" + names[0]});
    auto visitor = readPages(shots, {"--click", "#copy-link", "picture=" + base + "p/" + anonymous,
                                     "signin=" + base + "user/ann", "error=" + base + "nothing"});
    auto all = signedIn;
    all.insert(visitor.begin(), visitor.end());

    for (const char* page : {"gallery", "confirm", "picture", "signin", "error"})
        for (const char* width : {"desktop", "phone"}) {
            const std::string key = std::string(page) + "/" + width;
            ASSERT_TRUE(all.count(key)) << key << " was not read";
            const auto& facts = all[key];
            EXPECT_GT(number(facts, "rules"), 10) << key << ": the stylesheet did not apply";
            EXPECT_EQ(facts.at("font"), "sans") << key;
            EXPECT_EQ(number(facts, "refused"), 0) << key << ": the policy refused something";
            EXPECT_LE(number(facts, "scrollWidth"), number(facts, "viewport"))
                << key << ": the page is wider than the screen";
            EXPECT_EQ(facts.at("icon"), "favicon.svg") << key;
            EXPECT_TRUE(
                std::filesystem::exists(shots + "/" + std::string(page) + "-" + width + ".png"))
                << key;
        }

    // The gallery: a grid of thumbnails the service made, several across on a desktop and two
    // on a phone, no bullets.
    for (const char* width : {"desktop", "phone"}) {
        const auto& g = all["gallery/" + std::string(width)];
        EXPECT_EQ(number(g, "tiles"), 7) << width;
        EXPECT_EQ(number(g, "thumbsLoaded"), 7) << width;
        EXPECT_EQ(number(g, "thumbsFromT"), 7) << width;
        EXPECT_LE(number(g, "widestThumb"), 480) << width;
        EXPECT_EQ(number(g, "bullets"), 0) << width;
    }
    EXPECT_GE(number(all["gallery/desktop"], "columns"), 4);
    EXPECT_EQ(number(all["gallery/phone"], "columns"), 2);
    EXPECT_GE(number(all["gallery/phone"], "tileWidth"), 150);
    EXPECT_LT(number(all["gallery/phone"], "h1Size"), number(all["gallery/desktop"], "h1Size"));

    // The picture page: the picture whole within the screen, the button that copies its address.
    for (const char* width : {"desktop", "phone"}) {
        const auto& p = all["picture/" + std::string(width)];
        EXPECT_EQ(number(p, "picture"), 1) << width;
        EXPECT_EQ(number(p, "pictureFits"), 1) << width;
        EXPECT_EQ(number(p, "copyShown"), 1) << width;
        EXPECT_EQ(p.at("label"), "Copied") << width;
        EXPECT_EQ(p.at("clipboard"), base + "i/" + anonymous) << width;
    }
    // The sign-in on a private page: a password field that fits, and somewhere to go.
    EXPECT_EQ(number(all["signin/desktop"], "tiles"), 0);
    EXPECT_GE(number(all["signin/phone"], "passwordWidth"), 250);
    EXPECT_LE(number(all["signin/phone"], "passwordWidth"), 390);
    EXPECT_GE(number(all["signin/desktop"], "links"), 1);
    EXPECT_GE(number(all["error/phone"], "links"), 1);
    EXPECT_GE(number(all["confirm/phone"], "links"), 1);
    EXPECT_EQ(all["confirm/desktop"].at("title"), "Remove_this_screenshot?_-_Vantelo");

    // The pages whose words and layout are the same in every run, against their screenshots
    // as they were approved (tests/service/reference/; VANTELO_UPDATE_REFERENCES=1 writes them
    // anew from this run, to be looked at before they are committed).
    const std::string references = std::string(VANTELO_SOURCE_DIR) + "/tests/service/reference";
    const char* update = std::getenv("VANTELO_UPDATE_REFERENCES");
    for (const char* page : {"signin", "error"})
        for (const char* width : {"desktop", "phone"}) {
            const std::string file = std::string(page) + "-" + width + ".png";
            if (update && std::string(update) == "1") {
                std::filesystem::copy_file(shots + "/" + file, references + "/" + file,
                                           std::filesystem::copy_options::overwrite_existing);
                continue;
            }
            const Gray shot = readPng(shots + "/" + file);
            const Gray approved = readPng(references + "/" + file);
            ASSERT_GT(approved.width, 0) << file << ": no reference";
            ASSERT_EQ(shot.width, approved.width) << file;
            ASSERT_EQ(shot.height, approved.height) << file;
            EXPECT_LE(differingBlocks(shot, approved), 0.01)
                << file << " looks different from its reference"
                << (shotsEnv && *shotsEnv ? " (this run's is in " + shots + ")"
                                          : std::string(" (VANTELO_SHOTS keeps this run's)"));
        }
}
