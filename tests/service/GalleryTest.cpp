// The gallery and the pages around it: an account's pictures listed only to its signed-in owner
// unless the owner makes the page public, thumbnails made once and going with their picture,
// removal that asks first, error pages that lead somewhere, the pages' own files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

// Starts a real service process in each test, drives it over HTTP as browsers and uploading
// programs would, and judges it by its answers and by what it leaves in its store. The fixture's
// tests run against the embedded store and PostgreSQL alike, and the thumbnail stamp hides the
// difference between the two. The helpers below chain the usual path: an upload gives a picture's
// name, the name gives its addresses, and a page fetched with a session cookie gives the token
// that a form must carry. Tests about restarts keep the data folder and the names outside an inner
// block, so that a second service finds what the first one left.
class Gallery : public BothStores
{
protected:
    // What says whether a picture's thumbnail was made anew: its file's inode and time in the
    // embedded store, its row's version in PostgreSQL. Empty while there is none. Read only.
    std::string thumbnailStamp(const ServiceProcess& service, const std::string& name) const
    {
        // PostgreSQL gives a row a new xmin whenever it is inserted or updated, so the stamp
        // changes even if the same bytes are written again.
        if (store().kind() == StoreKind::Postgres)
            return testPostgres().scalar(store().databaseName(),
                                         "SELECT xmin::text || '/' || length(bytes) FROM "
                                         "thumbnails WHERE name = '" +
                                             name + "'");
        struct stat st
        {
        };
        // A failed stat is how a missing thumbnail shows in the embedded store, and it becomes the
        // empty stamp that callers compare with.
        if (::stat((service.data() + "/thumbnails/" + name).c_str(), &st) != 0)
            return {};
        // A file put in place by a rename has another inode, and one rewritten in place has a
        // later time; the nanoseconds tell apart two writes within one second.
        return std::to_string(st.st_ino) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }
};
VANTELO_BOTH_STORES(Gallery);

namespace {

// Uploads from the default address and returns the name the service gave the picture. An empty
// login and password upload without an account. The check is not fatal, so a refused upload is
// reported here and the caller goes on with whatever name was found in the answer.
std::string upload(int port, const std::string& picture, bool jpeg, const std::string& comment,
                   const std::string& login, const std::string& password)
{
    const Answer a = ask(port, uploadRequest(port, picture, jpeg, comment, login, password));
    EXPECT_EQ(a.body.find("Error"), std::string::npos) << a.body;
    return nameOf(a.body);
}

// A form's token on a page the owner sees.
std::string ownersToken(int port, const std::string& login, const std::string& cookie)
{
    // The token belongs to the session whose cookie fetched the page, so a form must be posted
    // with that same cookie to be accepted.
    return csrfOf(get(port, "/user/" + login, {"Cookie: " + cookie}).body);
}

struct Jpeg
{
    // Zero by zero stands for "no size found", which no expected size in these tests equals, so a
    // broken answer fails the comparison.
    int width = 0, height = 0;
};

// Walks the JPEG's segments from offset 2, just past the start-of-image marker, until one that
// carries the size. The loop's bound leaves room for the furthest byte read, i + 8. Anything that
// is not a JPEG, or is cut short before its size, gives 0 by 0.
Jpeg jpegSize(const std::string& bytes)
{
    // SOFn carries the size; the thumbnails are baseline or progressive JPEGs.
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) != 0xff)
            return {};
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        // The length is big-endian and counts its own two bytes but not the marker's two. A
        // segment at offset 2 with length 16 therefore ends at 20, where the next marker must be.
        const std::size_t length = static_cast<unsigned char>(bytes[i + 2]) * 256u +
                                   static_cast<unsigned char>(bytes[i + 3]);
        // After marker and length come one byte of precision, then the height, then the width, two
        // bytes each. Width bytes 0x01 0xe0 give 1 * 256 + 224 = 480.
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2)
            return {static_cast<unsigned char>(bytes[i + 7]) * 256 +
                        static_cast<unsigned char>(bytes[i + 8]),
                    static_cast<unsigned char>(bytes[i + 5]) * 256 +
                        static_cast<unsigned char>(bytes[i + 6])};
        // Even a length of zero moves on by two, so the walk ends on damaged input too.
        i += 2 + length;
    }
    return {};
}

} // namespace

TEST_P(Gallery, AnAccountsPicturesAreListedOnlyToItsOwnerUntilTheOwnerMakesThePagePublic)
{
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    std::string name, bobs;
    // Taken from the first service and used again on the second, which shows that a session
    // outlives the restart as well.
    std::string annCookie;
    {
        ServiceProcess service(start(), data);
        const int port = service.port();
        ASSERT_TRUE(addAccount(service, "ann", "pw"));
        ASSERT_TRUE(addAccount(service, "bob", "bob-pw"));
        name = upload(port, pngPicture(60, 40), false, "secret invoice", "ann", "pw");
        bobs = upload(port, pngPicture(60, 40, 2), false, "bob's own", "bob", "bob-pw");
        annCookie = sessionCookie(port, "ann", "pw");
        const std::string bobCookie = sessionCookie(port, "bob", "bob-pw");

        struct Viewer
        {
            const char* who;
            std::string cookie;
        };
        // None of these viewers owns the page: one sends no cookie, one a valid session of another
        // account, and one a cookie of the right name that no sign-in gave. They must get the same
        // ordinary page with status 200, not a refusal.
        for (const Viewer& v :
             {Viewer{"nobody signed in", ""}, Viewer{"another account", bobCookie},
              Viewer{"a session that is not one", "vantelo_session=" + std::string(43, 'A')}}) {
            std::vector<std::string> headers;
            // Someone not signed in sends no Cookie header at all, rather than an empty one.
            if (!v.cookie.empty())
                headers.push_back("Cookie: " + v.cookie);
            const Answer page = get(port, "/user/ann", headers);
            EXPECT_EQ(page.status, 200) << v.who;
            EXPECT_EQ(page.body.find(name), std::string::npos) << v.who;
            EXPECT_EQ(page.body.find("secret invoice"), std::string::npos) << v.who;
            // The page itself came: the owner can sign in on it.
            EXPECT_NE(page.body.find("Screenshots of ann"), std::string::npos) << v.who;
            EXPECT_NE(page.body.find("value=\"sign_in\""), std::string::npos) << v.who;
        }
        // The picture's own addresses stay reachable by whoever has them; its page does not
        // say whose it is.
        EXPECT_EQ(get(port, "/i/" + name).status, 200);
        EXPECT_EQ(get(port, "/t/" + name).status, 200);
        const Answer picturePage = get(port, "/p/" + name);
        EXPECT_EQ(picturePage.status, 200);
        EXPECT_NE(picturePage.body.find("secret invoice"), std::string::npos);
        // The link to the owner's gallery is missing only while that gallery is private; the same
        // page is checked for it again once it is public.
        EXPECT_EQ(picturePage.body.find("/user/ann"), std::string::npos);

        // The owner sees the page, and says it is private.
        const Answer own = get(port, "/user/ann", {"Cookie: " + annCookie});
        EXPECT_NE(own.body.find(name), std::string::npos);
        EXPECT_NE(own.body.find("This page is private"), std::string::npos);
        EXPECT_EQ(own.body.find(bobs), std::string::npos);

        // Only the owner, with the page's token, changes it.
        struct Refusal
        {
            const char* what;
            std::string form, cookie;
        };
        // Fetched once and reused below, both in refused requests and in the accepted one, so that
        // a refusal cannot be blamed on a stale token.
        const std::string annToken = ownersToken(port, "ann", annCookie);
        // Each case spoils one part of a request that is otherwise right: the token is missing or
        // belongs to another session, or the session is another account's or absent.
        for (const Refusal& r :
             {Refusal{"no token", "action=visibility&public=1", annCookie},
              Refusal{"another session's token",
                      "action=visibility&public=1&csrf=" + ownersToken(port, "bob", bobCookie),
                      annCookie},
              Refusal{"another account's session", "action=visibility&public=1&csrf=" + annToken,
                      bobCookie},
              Refusal{"no session", "action=visibility&public=1&csrf=" + annToken, ""}}) {
            std::vector<std::string> headers;
            if (!r.cookie.empty())
                headers.push_back("Cookie: " + r.cookie);
            EXPECT_EQ(postForm(port, "/user/ann", r.form, headers).status, 403) << r.what;
            // The status alone would not show that nothing changed, so the page is fetched again
            // as a stranger after each refusal.
            EXPECT_EQ(get(port, "/user/ann").body.find(name), std::string::npos) << r.what;
        }

        // The same form as in the refused cases, now with token and cookie that belong together;
        // success is a redirect.
        const Answer made =
            postForm(port, "/user/ann", "action=visibility&public=1&csrf=" + annToken,
                     {"Cookie: " + annCookie});
        EXPECT_EQ(made.status, 303) << made.body;
        const Answer shown = get(port, "/user/ann");
        EXPECT_NE(shown.body.find(name), std::string::npos);
        EXPECT_NE(shown.body.find("secret invoice"), std::string::npos);
        EXPECT_NE(get(port, "/p/" + name).body.find("/user/ann"), std::string::npos);
        // The owner's choice is that account's alone.
        EXPECT_EQ(get(port, "/user/bob").body.find(bobs), std::string::npos);
        // Bob still finds his picture on his own page, so its absence just above comes from
        // privacy and not from a lost picture.
        EXPECT_NE(get(port, "/user/bob", {"Cookie: " + bobCookie}).body.find(bobs),
                  std::string::npos);
    }
    // Kept in the store: a restart keeps the page public.
    ServiceProcess again(start(), data);
    const int port = again.port();
    EXPECT_NE(get(port, "/user/ann").body.find(name), std::string::npos);
    EXPECT_EQ(get(port, "/user/bob").body.find(bobs), std::string::npos);
    const Answer own = get(port, "/user/ann", {"Cookie: " + annCookie});
    EXPECT_NE(own.body.find("This page is public"), std::string::npos);
    // The way back to private is the same form with public=0. Its token is fetched from the
    // restarted service rather than kept from the first one.
    EXPECT_EQ(postForm(port, "/user/ann",
                       "action=visibility&public=0&csrf=" + ownersToken(port, "ann", annCookie),
                       {"Cookie: " + annCookie})
                  .status,
              303);
    EXPECT_EQ(get(port, "/user/ann").body.find(name), std::string::npos);
    EXPECT_NE(get(port, "/user/ann", {"Cookie: " + annCookie}).body.find(name), std::string::npos);
}

TEST_P(Gallery, ThumbnailsAreSmallJpegsMadeOnceAndGoWithTheirPicture)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    struct Case
    {
        const char* what;
        std::string picture;
        bool jpeg;
        int width, height; // of the thumbnail
    };
    // The expected sizes fit a box of 480 by 360 with the proportions kept: the scale is the
    // smallest of 480 / width, 360 / height and 1. For 1600 by 1000 that is 0.3, giving 480 by
    // 300; for 300 by 2000 it is 0.18, giving 54 by 360; for 100 by 50 the cap of 1 leaves the
    // size alone.
    const Case cases[] = {
        {"a wide PNG", pngPicture(1600, 1000), false, 480, 300},
        {"a JPEG", jpegPicture(2000, 1500), true, 480, 360},
        {"a tall PNG", pngPicture(300, 2000), false, 54, 360},
        {"a small PNG, never made larger", pngPicture(100, 50), false, 100, 50},
    };
    const std::string cookie = "Cookie: " + sessionCookie(port, "ann", "pw");
    for (const Case& c : cases) {
        const std::string name = upload(port, c.picture, c.jpeg, c.what, "ann", "pw");
        // Made when first asked for, not before.
        EXPECT_EQ(thumbnailStamp(service, name), "") << c.what;
        // The gallery is fetched before the thumbnail itself, because its page must already point
        // at the thumbnail's address while nothing has been made yet.
        const Answer gallery = get(port, "/user/ann", {cookie});
        EXPECT_NE(gallery.body.find("<img src=\"" + service.baseUrl() + "t/" + name + "\""),
                  std::string::npos)
            << c.what;
        // Only src is looked for, so a link to the full picture may stand on the page. The pattern
        // leaves out the closing quote to catch longer addresses that begin with the name too.
        EXPECT_EQ(gallery.body.find("src=\"" + service.baseUrl() + "i/" + name), std::string::npos)
            << "the full picture scaled in the page: " << c.what;

        const Answer first = get(port, "/t/" + name);
        ASSERT_EQ(first.status, 200) << c.what;
        EXPECT_EQ(first.header("Content-Type"), "image/jpeg") << c.what;
        EXPECT_EQ(first.header("X-Content-Type-Options"), "nosniff") << c.what;
        // rfind from position 0 tests the beginning only, so further directives may follow
        // "private".
        EXPECT_EQ(first.header("Cache-Control").rfind("private", 0), 0u) << c.what;
        const Jpeg size = jpegSize(first.body);
        EXPECT_EQ(size.width, c.width) << c.what;
        EXPECT_EQ(size.height, c.height) << c.what;
        EXPECT_LT(first.body.size(), 100u * 1024) << c.what;
        const std::string made = thumbnailStamp(service, name);
        // Fatal, because with an empty stamp the comparison after the second request would pass
        // without proving anything.
        ASSERT_NE(made, "") << "not kept: " << c.what;

        // Asked again: the one kept, not another.
        const Answer second = get(port, "/t/" + name);
        EXPECT_EQ(second.status, 200);
        // Compared inside EXPECT_TRUE so that a failure does not print the bytes of two images.
        EXPECT_TRUE(second.body == first.body) << c.what;
        // Equal bytes are not enough, since making the thumbnail again could give the same ones;
        // the stamp shows that the file or row was not written a second time.
        EXPECT_EQ(thumbnailStamp(service, name), made) << "made again: " << c.what;
        EXPECT_EQ(get(port, "/t/" + name, {"If-None-Match: " + first.header("ETag")}).status, 304);
    }

    // A removed picture takes its thumbnail along.
    const std::string name = upload(port, pngPicture(64, 64), false, "", "ann", "pw");
    ASSERT_EQ(get(port, "/t/" + name).status, 200);
    // The thumbnail has to exist before the removal, or finding none afterwards would say nothing.
    ASSERT_NE(thumbnailStamp(service, name), "");
    const std::string token = csrfOf(get(port, "/user/ann", {cookie}).body);
    EXPECT_EQ(postForm(port, "/user/ann", "action=remove&name=" + name + "&csrf=" + token, {cookie})
                  .status,
              303);
    EXPECT_EQ(thumbnailStamp(service, name), "");
    EXPECT_EQ(get(port, "/t/" + name).status, 404);
    // A name shaped like a picture's that belongs to none, and then a path that climbs out of the
    // thumbnails' folder towards the embedded store's database: both are simply not found.
    EXPECT_EQ(get(port, "/t/AAAAAAAAAAAAAAAAAAAAAA.png").status, 404);
    EXPECT_EQ(get(port, "/t/../service.db").status, 404);
}

// The first view of a gallery of many new large pictures: their thumbnails are made off the
// workers, so that a picture asked for meanwhile does not wait behind them; a thumbnail asked
// for twice at once is made once.
TEST_P(Gallery, ManyFirstThumbnailViewsAtOnceHoldNoPictureUp)
{
    ServiceStart options;
    // The test uploads 51 pictures without an account from one address, so the limit per address
    // is turned off.
    options.config = {"anonymous_per_address = 0"};
    ServiceProcess service(start(options));
    const int port = service.port();
    const std::string large = pngPicture(2400, 1600);
    constexpr int Pictures = 48;
    std::vector<std::string> names;
    for (int i = 0; i < Pictures; ++i)
        names.push_back(upload(port, large, false, "", "", ""));
    const std::string small = pngPicture(16, 16);
    const std::string name = upload(port, small, false, "", "", "");

    // Each thumbnail asked for twice at once, each view from an address of its own; the
    // answers in the order they come.
    std::mutex lock;
    std::vector<std::string> order;
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed here, while the shared order is guarded by one.
    std::vector<Answer> views(2 * Pictures);
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * Pictures; ++i)
        threads.emplace_back([&, i] {
            // Integer division pairs the views: 0 and 1 ask for names[0], 2 and 3 for names[1], up
            // to 94 and 95 for names[47].
            const std::string request =
                "GET /t/" + names[i / 2] + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            // Counted before the request goes out, because ask returns only with the answer. The
            // count therefore says that a thread is about to send, and the pause after the loop
            // covers the rest.
            ++sent;
            views[i] = ask(port, request, "127.0.1." + std::to_string(1 + i));
            std::lock_guard hold(lock);
            order.push_back("thumbnail");
        });
    while (sent < 2 * Pictures)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time for the views to reach the service before the picture is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Answer got = get(port, "/i/" + name);
    {
        // Thumbnail threads may still be adding their own entries at this moment.
        std::lock_guard hold(lock);
        order.push_back("picture");
    }
    // Joining first makes it sound to read the answers and their order without the lock.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == small);
    ASSERT_EQ(order.size(), 2u * Pictures + 1);
    const auto at = std::find(order.begin(), order.end(), "picture") - order.begin();
    // The position is the number of thumbnails answered before the picture. Out of 96 views it
    // must be below 48; a picture queued behind them would come near the end.
    EXPECT_LT(at, Pictures) << "the picture waited behind the thumbnails";
    // Every view arrived and has its thumbnail, the same for both views of a picture.
    for (int i = 0; i < 2 * Pictures; ++i) {
        const Answer& v = views[i];
        ASSERT_EQ(v.status, 200) << i << ": " << v.body;
        EXPECT_EQ(v.header("Content-Type"), "image/jpeg") << i;
        const Jpeg size = jpegSize(v.body);
        // 2400 by 1600 is scaled by 0.2, the smaller of 480 / 2400 and 360 / 1600, which gives 480
        // by 320.
        EXPECT_EQ(size.width, 480) << i;
        EXPECT_EQ(size.height, 320) << i;
        // Flipping the lowest bit finds the other view of the same picture: 6 and 7 are compared
        // with each other.
        EXPECT_TRUE(v.body == views[i ^ 1].body) << i;
        EXPECT_NE(thumbnailStamp(service, names[i / 2]), "") << "not kept: " << i;
    }

    // Made once: sixteen views at once of a new picture cost about what one does. What
    // making one costs is measured on another.
    const std::string huge = pngPicture(6000, 4000);
    // The same bytes are uploaded under two names, as a thumbnail already kept for the measured
    // one would make the burst look free.
    const std::string one = upload(port, huge, false, "", "", "");
    const std::string many = upload(port, huge, false, "", "", "");
    const long before = cpuTicks(service.pid());
    ASSERT_EQ(get(port, "/t/" + one).status, 200);
    const long single = cpuTicks(service.pid()) - before;
    std::vector<Answer> same(16);
    // The threads were joined above; destroying one that is still joinable would end the test
    // program.
    threads.clear();
    for (std::size_t i = 0; i < same.size(); ++i)
        threads.emplace_back([&, i] {
            same[i] =
                ask(port, "GET /t/" + many + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                    "127.0.2." + std::to_string(1 + i));
        });
    for (auto& t : threads)
        t.join();
    // Subtracts what was used before and by the single view. With readings of 50, 70 and 95 ticks,
    // the single view cost 20 and the burst 95 - 50 - 20 = 25.
    const long burst = cpuTicks(service.pid()) - before - single;
    for (const Answer& a : same) {
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.body == same[0].body);
    }
    EXPECT_EQ(jpegSize(same[0].body).width, 480);
    // With 20 ticks for one, the bound is 85, while sixteen separate makings would take about 320.
    // The added 5 keeps the bound usable when a single view costs hardly a tick.
    EXPECT_LT(burst, 4 * single + 5) << "one view took " << single << " ticks";
}

TEST_P(Gallery, RemovalAsksFirst)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    ASSERT_TRUE(addAccount(service, "bob", "bob-pw"));
    const std::string name = upload(port, pngPicture(40, 30), false, "to go", "ann", "pw");
    const std::string bobs = upload(port, pngPicture(40, 30, 3), false, "", "bob", "bob-pw");
    const std::string cookie = "Cookie: " + sessionCookie(port, "ann", "pw");

    // The gallery's button only asks: a plain GET to the page, no token.
    const std::string gallery = get(port, "/user/ann", {cookie}).body;
    // The match refers into the gallery string, which therefore has to stay alive and unchanged as
    // long as the match is read.
    std::smatch form;
    // The parts that exclude a newline keep the match on one line, so the name and the remove
    // button found belong to the same form and not to two neighbouring pictures.
    ASSERT_TRUE(std::regex_search(gallery, form,
                                  std::regex("<form method=\"get\"[^>]*>[^\\n]*value=\"" + name +
                                             "\"[^\\n]*value=\"remove\"")))
        << gallery;
    EXPECT_EQ(form.str().find("csrf"), std::string::npos);

    // The request the button's form makes, written out by hand: a GET that must show the question
    // and change nothing.
    const Answer asked = get(port, "/user/ann?name=" + name + "&action=remove", {cookie});
    EXPECT_EQ(asked.status, 200);
    EXPECT_NE(asked.body.find("<h1>Remove this screenshot?</h1>"), std::string::npos) << asked.body;
    EXPECT_NE(asked.body.find("method=\"post\""), std::string::npos);
    EXPECT_NE(asked.body.find("Keep it"), std::string::npos);
    EXPECT_EQ(get(port, "/i/" + name).status, 200) << "asking removed it";

    // Nobody else is asked, and another account's picture is not offered.
    EXPECT_EQ(get(port, "/user/ann?name=" + name + "&action=remove").body.find("Remove this"),
              std::string::npos);
    // Ann's session is valid and the page is hers, but the picture is not, so the answer is the
    // same as for a picture that does not exist.
    EXPECT_EQ(get(port, "/user/ann?name=" + bobs + "&action=remove", {cookie}).status, 404);
    EXPECT_EQ(get(port, "/i/" + bobs).status, 200);

    // The question's own form removes it, with its token.
    const Answer removed = postForm(
        port, "/user/ann", "action=remove&name=" + name + "&csrf=" + csrfOf(asked.body), {cookie});
    // The token posted came from the question's page, so that page alone is enough to complete the
    // removal.
    EXPECT_EQ(removed.status, 303);
    EXPECT_EQ(get(port, "/i/" + name).status, 404);
}

TEST_P(Gallery, ErrorPagesLeadSomewhere)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const Answer page = get(port, "/user/ann");
    // The form's cookie and the token come from the same page and must be sent back together.
    const std::string formCookie = "Cookie: " + cookieOf(page, "vantelo_form");
    // Kept outside the table because its page is needed again after the loop, to sign in with the
    // form it offers.
    const Answer wrong = postForm(
        port, "/user/ann", "action=sign_in&password=nope&csrf=" + csrfOf(page.body), {formCookie});
    struct Case
    {
        const char* what;
        Answer answer;
        int status;
        std::string way; // a link the page must offer
    };
    const std::string base = service.baseUrl();
    // The requests are made while the list is built, in the order written, before the first answer
    // is checked.
    for (const Case& c : {
             Case{"a wrong password", wrong, 403, base + "lost_pass/"},
             Case{"a form not the page's own",
                  postForm(port, "/user/ann", "action=sign_in&password=pw&csrf=x", {formCookie}),
                  403, base + "lost_pass/"},
             Case{"an action of the owner's", postForm(port, "/user/ann", "action=sign_out"), 403,
                  base + "user/ann"},
             Case{"no such account", get(port, "/user/nobody"), 404, base + "sign_up/"},
             Case{"no such address", get(port, "/nothing/here"), 404, base},
             Case{"no such picture page", get(port, "/p/AAAAAAAAAAAAAAAAAAAAAA.png"), 404, base},
             Case{"a method not taken", postForm(port, "/lost_pass/", "x=1"), 405, base},
         }) {
        EXPECT_EQ(c.answer.status, c.status) << c.what;
        EXPECT_NE(c.answer.body.find("class=\"next\""), std::string::npos) << c.what;
        // The closing quote makes the address exact, so a link to a longer address does not pass
        // for one to the home page.
        EXPECT_NE(c.answer.body.find("href=\"" + c.way + "\""), std::string::npos)
            << c.what << ": " << c.answer.body;
    }
    // A refused sign-in offers the form again, and that form signs in.
    EXPECT_NE(wrong.body.find("That password is not right."), std::string::npos);
    // The token is from the refusal's page but the cookie is from the first one, so a refused
    // sign-in must leave that cookie usable.
    const Answer again = postForm(
        port, "/user/ann", "action=sign_in&password=pw&csrf=" + csrfOf(wrong.body), {formCookie});
    EXPECT_EQ(again.status, 303) << again.body;
    EXPECT_NE(cookieOf(again, "vantelo_session"), "");
}

TEST_P(Gallery, PagesUseOnlyTheirOwnStylesheetScriptAndIcon)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const std::string name = upload(port, pngPicture(40, 30), false, "", "ann", "pw");
    const std::string cookie = "Cookie: " + sessionCookie(port, "ann", "pw");
    struct File
    {
        const char* path;
        const char* type;
        const char* holds;
    };
    for (const File& f :
         {File{"/static/vantelo.css", "text/css; charset=utf-8", ".gallery"},
          File{"/static/copy-link.js", "text/javascript; charset=utf-8", "clipboard"},
          File{"/favicon.svg", "image/svg+xml", "<svg"}}) {
        const Answer a = get(port, f.path);
        EXPECT_EQ(a.status, 200) << f.path;
        EXPECT_EQ(a.header("Content-Type"), f.type) << f.path;
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << f.path;
        EXPECT_NE(a.body.find(f.holds), std::string::npos) << f.path;
        // Without a tag the conditional request below would have nothing to match.
        ASSERT_NE(a.header("ETag"), "") << f.path;
        EXPECT_EQ(get(port, f.path, {"If-None-Match: " + a.header("ETag")}).status, 304) << f.path;
    }
    // Finds a script tag with no src before its closing bracket: <script> matches, <script
    // src="..."> does not.
    const std::regex inlineScript("<script(?![^>]*\\ssrc=)");
    // The space required before style= limits the match to the attribute itself; the link to the
    // stylesheet does not match either.
    const std::regex inlineStyle("<style|\\sstyle=");
    const std::string base = service.baseUrl();
    struct Page
    {
        const char* what;
        Answer answer;
    };
    // The list takes in private, public, question and error pages, since the same frame and policy
    // are expected on a page that answers 404 too.
    for (const Page& p : {
             Page{"the gallery", get(port, "/user/ann", {cookie})},
             Page{"the private page", get(port, "/user/ann")},
             Page{"the picture page", get(port, "/p/" + name)},
             Page{"the question", get(port, "/user/ann?action=remove&name=" + name, {cookie})},
             Page{"the home page", get(port, "/")},
             Page{"sign-up", get(port, "/sign_up/")},
             Page{"lost password", get(port, "/lost_pass/")},
             Page{"not found", get(port, "/nothing")},
         }) {
        // With nothing allowed by default and only 'self' for styles and scripts, a browser
        // refuses inline ones, which is why the pages are also searched for them below.
        const std::string policy = p.answer.header("Content-Security-Policy");
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << p.what;
        EXPECT_NE(policy.find("style-src 'self'"), std::string::npos) << p.what;
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << p.what;
        EXPECT_NE(
            p.answer.body.find("<link rel=\"stylesheet\" href=\"" + base + "static/vantelo.css\">"),
            std::string::npos)
            << p.what;
        EXPECT_NE(p.answer.body.find("<link rel=\"icon\" type=\"image/svg+xml\" href=\"" + base +
                                     "favicon.svg\">"),
                  std::string::npos)
            << p.what;
        EXPECT_NE(p.answer.body.find("<meta name=\"viewport\""), std::string::npos) << p.what;
        EXPECT_FALSE(std::regex_search(p.answer.body, inlineScript)) << p.what;
        EXPECT_FALSE(std::regex_search(p.answer.body, inlineStyle)) << p.what;
    }
    // The picture page: the picture, its address to copy, the script that copies it.
    const std::string picturePage = get(port, "/p/" + name).body;
    // Unlike the gallery, this page shows the full picture from i/ and not its thumbnail.
    EXPECT_NE(picturePage.find("<img src=\"" + base + "i/" + name + "\""), std::string::npos);
    EXPECT_NE(picturePage.find("id=\"link\" readonly value=\"" + base + "i/" + name + "\""),
              std::string::npos);
    EXPECT_NE(picturePage.find("<script src=\"" + base + "static/copy-link.js\""),
              std::string::npos);
    EXPECT_NE(picturePage.find("<time datetime=\""), std::string::npos);
}

// What an interrupted run left in the thumbnails' folder goes at the next start; the
// thumbnails of pictures still there stay.
TEST(GalleryFiles, ThumbnailsWithoutTheirPictureGoAtStart)
{
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    std::string kept;
    {
        // The block ends this service before files are planted in its folder, so that only the
        // next start can deal with them.
        ServiceProcess service({}, data);
        const int port = service.port();
        kept = nameOf(ask(port, uploadRequest(port, pngPicture(30, 20), false, "", "", "")).body);
        // Asking for the thumbnail is what creates its file.
        ASSERT_EQ(get(port, "/t/" + kept).status, 200);
    }
    const std::string orphan = data + "/thumbnails/AAAAAAAAAAAAAAAAAAAAAA.png";
    // An unfinished file that carries the name of a picture still there: that name must not save
    // it.
    const std::string half = data + "/thumbnails/.tmp-0123abcd-" + kept;
    writeFile(orphan, "x");
    writeFile(half, "y");
    ServiceProcess again({}, data);
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_FALSE(std::filesystem::exists(half));
    // Checked before the thumbnail is asked for, as the request would make a new one and hide that
    // the old was deleted.
    ASSERT_TRUE(std::filesystem::exists(data + "/thumbnails/" + kept));
    EXPECT_EQ(get(again.port(), "/t/" + kept).header("Content-Type"), "image/jpeg");
}

// A store of the release before (no choice of who sees a page, no thumbnails) is brought
// forward at start: its accounts and pictures as they were, every page private.
TEST_P(Gallery, AStoreFromBeforePagesCouldBePrivateKeepsEverythingAndEveryPageIsPrivate)
{
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    std::string name;
    {
        // Fills a store of the present form; once the service has ended, the steps below take away
        // what the later form added.
        ServiceProcess service(start(), data);
        ASSERT_TRUE(addAccount(service, "ann", "pw"));
        const int port = service.port();
        name = upload(port, pngPicture(40, 30), false, "kept", "ann", "pw");
    }
    // What the release before left.
    if (store().kind() == StoreKind::Postgres) {
        // The migration records above version 1 go together with what those migrations made, so
        // that the next start applies them again.
        testPostgres().query(store().databaseName(),
                             "DROP TABLE thumbnails; ALTER TABLE accounts DROP COLUMN "
                             "page_public; DELETE FROM schema_migrations WHERE version > 1");
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data + "/service.db").c_str(), &db), SQLITE_OK);
        // Not fatal, so that the database is closed even if the statement fails.
        EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE accounts DROP COLUMN page_public", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        std::filesystem::remove_all(data + "/thumbnails");
    }
    ServiceProcess service(start(), data);
    const int port = service.port();
    EXPECT_EQ(get(port, "/i/" + name).status, 200);
    // The old password still passes, so the account's credentials came through the change and not
    // just its name.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "1");
    const Answer page = get(port, "/user/ann");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(name), std::string::npos);
    // A fresh sign-in as the owner shows that the picture and its comment are still listed, and
    // that only privacy kept them off the page above.
    const Answer own = get(port, "/user/ann", {"Cookie: " + sessionCookie(port, "ann", "pw")});
    EXPECT_NE(own.body.find(name), std::string::npos);
    EXPECT_NE(own.body.find("kept"), std::string::npos);
    // The thumbnails' table or folder was removed above, so this answer needs it to be there
    // again.
    EXPECT_EQ(get(port, "/t/" + name).header("Content-Type"), "image/jpeg");
}
