// The pages the program opens in the browser: an owner removes a picture, nobody else can; all
// outside text is escaped; the strict policy on every page.
#include <regex>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

// Holds no state of its own: each test starts its own service and adds the accounts it needs.
class Pages : public BothStores
{
};
VANTELO_BOTH_STORES(Pages);

namespace {

// A browser signed in to an account's page: its session cookie and the page's token.
struct Browser
{
    // Sent as it is after "Cookie: ", so it holds the cookie's name as well as its value.
    std::string cookie;
    // Comes from the page fetched with the session cookie, not from the sign-in form, whose token
    // belongs to the form's own cookie.
    std::string csrf;
};

// Signs in as a browser does, in three requests. The page fetched without a session gives the form
// cookie and its token, the post sends both back with the password, and the page fetched again
// with the new session gives the token for later posts. It returns a value, so it can only use
// EXPECT: after a failed sign-in the caller still runs on, with whatever cookie came back.
Browser signIn(int port, const std::string& login, const std::string& password)
{
    const Answer page = get(port, "/user/" + login);
    const std::string formCookie = cookieOf(page, "vantelo_form");
    const Answer signedIn =
        postForm(port, "/user/" + login,
                 "action=sign_in&password=" + password + "&csrf=" + csrfOf(page.body),
                 {"Cookie: " + formCookie});
    EXPECT_EQ(signedIn.status, 303) << signedIn.body;
    const std::string session = cookieOf(signedIn, "vantelo_session");
    // The attributes are looked for in the whole Set-Cookie lines, as they are not part of what
    // goes back in a Cookie header.
    for (const std::string& c : signedIn.setCookies)
        if (c.rfind("vantelo_session=", 0) == 0) {
            EXPECT_NE(c.find("HttpOnly"), std::string::npos);
            EXPECT_NE(c.find("SameSite=Strict"), std::string::npos);
        }
    const Answer own = get(port, "/user/" + login, {"Cookie: " + session});
    return Browser{session, csrfOf(own.body)};
}

} // namespace

TEST_P(Pages, TheOwnerRemovesAPictureAndNoOneElseCan)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    ASSERT_TRUE(addAccount(service, "bob", "bob-pw"));
    // The order of the two uploads matters: the newest-first check below relies on this one having
    // come first.
    const std::string older = nameOf(
        ask(port, uploadRequest(port, pngPicture(10, 10, 1), false, "first", "ann", "pw")).body);
    const std::string name = nameOf(
        ask(port, uploadRequest(port, pngPicture(10, 10, 2), false, "second", "ann", "pw")).body);

    const Answer page = get(port, "/user/ann");
    ASSERT_EQ(page.status, 200);
    const Answer own = get(port, "/user/ann", {"Cookie: " + sessionCookie(port, "ann", "pw")});
    // find gives npos, the largest value, for a missing name. A missing newer picture therefore
    // fails this comparison, but a missing older one would pass it, which is why the next line
    // looks for the older one by itself.
    EXPECT_LT(own.body.find(name), own.body.find(older)) << "not newest first";
    EXPECT_NE(own.body.find(older), std::string::npos);
    EXPECT_EQ(page.body.find("value=\"remove\""), std::string::npos)
        << "a remove button for a browser not signed in";
    // The form cookie and token are valid here, so the 403 can only come from the password.
    EXPECT_EQ(postForm(port, "/user/ann", "action=sign_in&password=wrong&csrf=" + csrfOf(page.body),
                       {"Cookie: " + cookieOf(page, "vantelo_form")})
                  .status,
              403);

    const Browser ann = signIn(port, "ann", "pw");
    const Browser bob = signIn(port, "bob", "bob-pw");
    // With an empty cookie the refusals below would come for want of a session and prove nothing
    // about whose session it is.
    ASSERT_FALSE(ann.cookie.empty());
    ASSERT_FALSE(bob.cookie.empty());
    // The counterpart of the check without a session: the button is there for the owner, so its
    // absence above means something.
    EXPECT_NE(get(port, "/user/ann", {"Cookie: " + ann.cookie}).body.find("value=\"remove\""),
              std::string::npos);

    // One request that must not remove the picture. An empty cookie means that no Cookie header is
    // sent at all.
    struct Refusal
    {
        const char* what;
        std::string path, form, cookie;
        int status;
    };
    // The rows vary the valid removal made after the loop. Bob's session with its own token is
    // refused on ann's page with 403. On bob's own page both fit, so the request gets as far as
    // looking for the picture among his, and the answer is 404.
    for (const Refusal& r : {
             Refusal{"another account's session", "/user/ann",
                     "action=remove&name=" + name + "&csrf=" + bob.csrf, bob.cookie, 403},
             Refusal{"another account's page", "/user/bob",
                     "action=remove&name=" + name + "&csrf=" + bob.csrf, bob.cookie, 404},
             Refusal{"no token", "/user/ann", "action=remove&name=" + name, ann.cookie, 403},
             Refusal{"another session's token", "/user/ann",
                     "action=remove&name=" + name + "&csrf=" + bob.csrf, ann.cookie, 403},
             Refusal{"no session", "/user/ann", "action=remove&name=" + name + "&csrf=" + ann.csrf,
                     "", 403},
         }) {
        std::vector<std::string> headers;
        if (!r.cookie.empty())
            headers.push_back("Cookie: " + r.cookie);
        EXPECT_EQ(postForm(port, r.path, r.form, headers).status, r.status) << r.what;
        // The status alone would not show a removal that was done and then answered with an error,
        // so the picture is fetched again after each refusal.
        EXPECT_EQ(get(port, "/i/" + name).status, 200) << r.what;
    }

    // The same form with the matching session and token goes last, since it takes away the picture
    // the refusals need.
    const Answer removed =
        postForm(port, "/user/ann", "action=remove&name=" + name + "&csrf=" + ann.csrf,
                 {"Cookie: " + ann.cookie});
    EXPECT_EQ(removed.status, 303);
    EXPECT_EQ(get(port, "/i/" + name).status, 404);
    EXPECT_EQ(get(port, "/i/" + older).status, 200);
    // Asks the store itself: the record must be gone too, not just the address, and the other
    // picture's record must remain.
    EXPECT_EQ(store().pictureNames(service), std::vector<std::string>{older});
}

TEST_P(Pages, AccountPagesArePaged)
{
    ServiceStart options;
    // Five pictures at two a page make three pages: names 4 and 3, then 2 and 1, then 0 alone.
    options.config = {"page_size = 2"};
    ServiceProcess service(start(options));
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    std::vector<std::string> names;
    for (unsigned i = 0; i < 5; ++i)
        names.push_back(nameOf(
            ask(port, uploadRequest(port, pngPicture(8, 8, i), false, "", "ann", "pw")).body));
    const std::string cookie = "Cookie: " + sessionCookie(port, "ann", "pw");
    const std::string first = get(port, "/user/ann", {cookie}).body;
    const std::string third = get(port, "/user/ann?page=3", {cookie}).body;
    EXPECT_NE(first.find(names[4]), std::string::npos);
    EXPECT_NE(first.find(names[3]), std::string::npos);
    EXPECT_EQ(first.find(names[2]), std::string::npos);
    EXPECT_NE(third.find(names[0]), std::string::npos);
    EXPECT_NE(first.find("Page 1 of 3"), std::string::npos);
    // A page far past the last is an empty page, not a failure.
    const Answer far = get(port, "/user/ann?page=2147483647", {cookie});
    // 2147483647 is the largest signed 32-bit number. At two a page, the pictures to skip would be
    // 2147483646 * 2 = 4294967292, which no longer fits in one.
    EXPECT_EQ(far.status, 200) << far.body;
    EXPECT_EQ(far.body.find(names[0]), std::string::npos);
}

TEST_P(Pages, OutsideTextIsEscapedOnEveryPage)
{
    ServiceStart options;
    options.config = {"sign_ups_per_address = 100"};
    ServiceProcess service(start(options));
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    // Has a tag, a quoted word and both kinds of quote at its end, so that it would break out of
    // an element's text as well as out of an attribute.
    const std::string evil = "<script>alert(\"x\")</script>'\"";
    // In the comment, in the program's 8-bit bytes and as UTF-8.
    const std::string name = nameOf(
        ask(port, uploadRequest(port, pngPicture(8, 8), false, evil + "\xe9", "ann", "pw")).body);
    const std::string session = "Cookie: " + sessionCookie(port, "ann", "pw");
    const Answer user = get(port, "/user/ann", {session});
    ASSERT_EQ(user.status, 200);
    // The single byte e9 sent at the end of the comment must come back as the two bytes c3 a9, the
    // same letter in UTF-8.
    EXPECT_NE(
        user.body.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39;&quot;\xc3\xa9"),
        std::string::npos)
        << user.body;

    // Fetched ahead of the table because posting the form back needs its cookie and token.
    const Answer form = get(port, "/sign_up/");
    const std::string cookie = cookieOf(form, "vantelo_form");
    struct Page
    {
        const char* what;
        Answer answer;
        // Set for the pages that show the picture's comment. There the escaped text must be
        // present, so that a page which merely dropped the comment does not pass.
        bool showsComment = false;
    };
    // The same text as evil, percent-encoded. The slash is written %2F so that it does not split
    // the path.
    const std::string encoded = "%3Cscript%3Ealert(%22x%22)%3C%2Fscript%3E'%22";
    for (const Page& p : {
             Page{"the account page", user, true},
             Page{"the picture's page", get(port, "/p/" + name), true},
             Page{"the question before removing it",
                  get(port, "/user/ann?action=remove&name=" + name, {session}), true},
             Page{"an unknown account", get(port, "/user/" + encoded)},
             Page{"an unknown address", get(port, "/" + encoded)},
             Page{"the sign-up form given back",
                  postForm(port, "/sign_up/",
                           "login=" + encoded + "&password=a&again=a&csrf=" + csrfOf(form.body),
                           {"Cookie: " + cookie})},
             Page{"the sign-up page", form},
             Page{"the lost password page", get(port, "/lost_pass/")},
             Page{"the home page", get(port, "/")},
         }) {
        // No script but the picture page's own.
        const std::string own = "<script src=\"" + service.baseUrl() + "static/copy-link.js\"";
        // Works on a copy, since the checks further down need the whole body. Each search starts
        // from the beginning because erasing moves what follows; any script tag still left came
        // from elsewhere.
        std::string rest = p.answer.body;
        for (auto at = rest.find(own); at != std::string::npos; at = rest.find(own))
            rest.erase(at, own.size());
        EXPECT_EQ(rest.find("<script"), std::string::npos) << p.what;
        if (p.showsComment) {
            EXPECT_NE(p.answer.body.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"),
                      std::string::npos)
                << p.what;
        }
        // Catches a page that escapes the angle brackets but leaves the quotes, which would be
        // enough to end an attribute.
        EXPECT_EQ(p.answer.body.find("\"x\""), std::string::npos) << p.what;
        EXPECT_EQ(p.answer.body.rfind("<!DOCTYPE html>", 0), 0u) << p.what;
        EXPECT_EQ(p.answer.header("Content-Type"), "text/html; charset=utf-8") << p.what;
        EXPECT_NE(p.answer.header("Content-Security-Policy").find("default-src 'none'"),
                  std::string::npos)
            << p.what;
        EXPECT_EQ(p.answer.header("X-Content-Type-Options"), "nosniff") << p.what;
    }
    // The loop looks at bodies and headers only; the status of the two unknown addresses is
    // checked here.
    EXPECT_EQ(get(port, "/user/" + encoded).status, 404);
    EXPECT_EQ(get(port, "/" + encoded).status, 404);
    // The same climb out of the folder, once in plain characters and once with the dots and the
    // slash percent-encoded.
    EXPECT_EQ(get(port, "/i/../service.db").status, 404);
    EXPECT_EQ(get(port, "/i/%2e%2e%2fservice.db").status, 404);
}

TEST_P(Pages, ASignInEndsWithItsAccount)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const Browser before = signIn(port, "ann", "pw");
    // Signed in: the page offers to sign out.
    ASSERT_NE(get(port, "/user/ann", {"Cookie: " + before.cookie}).body.find("value=\"sign_out\""),
              std::string::npos);
    // The operator removes the account (another process), and someone makes one of that name.
    std::string out;
    ASSERT_EQ(runCommand({"account", "remove", "ann", "--config", service.configFile(), "--data",
                          service.data()},
                         "", &out),
              0)
        << out;
    ASSERT_TRUE(addAccount(service, "ann", "secret"));
    // Uploaded before the old cookie is tried: without a picture there would be no remove button
    // for anyone, and its absence would prove nothing.
    const std::string name =
        nameOf(ask(port, uploadRequest(port, pngPicture(10, 10), false, "", "ann", "secret")).body);
    EXPECT_EQ(get(port, "/user/ann", {"Cookie: " + before.cookie}).body.find("value=\"remove\""),
              std::string::npos)
        << "the removed account's sign-in holds for the new one";
    // Hiding the button is not enough. The post is made directly, with the token that belonged to
    // the old session.
    EXPECT_EQ(postForm(port, "/user/ann", "action=remove&name=" + name + "&csrf=" + before.csrf,
                       {"Cookie: " + before.cookie})
                  .status,
              403);
    EXPECT_EQ(get(port, "/i/" + name).status, 200);
    // The new owner's own sign-in does hold.
    const Browser after = signIn(port, "ann", "secret");
    EXPECT_NE(get(port, "/user/ann", {"Cookie: " + after.cookie}).body.find("value=\"remove\""),
              std::string::npos);
}

// The operator resets a password that was stolen: whoever signed in with it is signed out.
TEST_P(Pages, ANewPasswordEndsTheAccountsSignIns)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const Browser thief = signIn(port, "ann", "pw");
    ASSERT_NE(get(port, "/user/ann", {"Cookie: " + thief.cookie}).body.find("value=\"sign_out\""),
              std::string::npos);
    std::string out;
    // The new password goes in as a line of text; the line end is not part of it, as the sign-in
    // below shows.
    ASSERT_EQ(runCommand({"account", "reset-password", "ann", "--config", service.configFile(),
                          "--data", service.data()},
                         "secret\n", &out),
              0)
        << out;
    // The service has been running all along and the cookie is unchanged, so the reset made by the
    // other process must take effect without a restart.
    EXPECT_EQ(get(port, "/user/ann", {"Cookie: " + thief.cookie}).body.find("value=\"sign_out\""),
              std::string::npos)
        << "the sign-in with the old password holds";
    // The owner signs in with the new one.
    const Browser owner = signIn(port, "ann", "secret");
    EXPECT_NE(get(port, "/user/ann", {"Cookie: " + owner.cookie}).body.find("value=\"sign_out\""),
              std::string::npos);
}

TEST_P(Pages, ASignInOutlivesARestartOfTheService)
{
    // Declared before both services, so it is destroyed after them, and the data outlasts the
    // first one.
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    std::string cookie;
    {
        // The inner block ends the first service before the second opens the same data; only the
        // cookie is carried out.
        ServiceProcess service(start(), data);
        ASSERT_TRUE(addAccount(service, "ann", "pw"));
        cookie = signIn(service.port(), "ann", "pw").cookie;
    }
    ServiceProcess again(start(), data);
    EXPECT_NE(get(again.port(), "/user/ann", {"Cookie: " + cookie}).body.find("value=\"sign_out\""),
              std::string::npos);
    // A made-up value under the right cookie name must not count as signed in, or the check above
    // would pass with any cookie.
    EXPECT_EQ(get(again.port(), "/user/ann", {"Cookie: vantelo_session=" + std::string(43, 'A')})
                  .body.find("value=\"sign_out\""),
              std::string::npos);
}
