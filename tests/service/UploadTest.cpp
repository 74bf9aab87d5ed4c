// The road the desktop program takes, over real HTTP: upload with and without an account, the
// account check, the picture read back; on each store.
#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

// Adds nothing to `BothStores`; it gives the tests below a suite name of their own.
class Upload : public BothStores
{
};
VANTELO_BOTH_STORES(Upload);

// Follows one picture per format from the upload reply to the download, a conditional download and
// a HEAD request. The account must exist before the upload, or the reply would carry the anonymous
// mark.
TEST_P(Upload, AnAccountsPictureComesBackByteForByteWithItsHeaders)
{
    ServiceProcess service(start());
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    struct Case
    {
        std::string picture;
        bool jpeg;
        const char* type;
    };
    for (const Case& c : {Case{pngPicture(64, 48), false, "image/png"},
                          Case{jpegPicture(64, 48), true, "image/jpeg"}}) {
        const Answer reply = ask(service.port(), uploadRequest(service.port(), c.picture, c.jpeg,
                                                               "tags, a comment", "ann", "pw"));
        ASSERT_EQ(reply.status, 200);
        // `rfind` with position 0 tests only the start of the text, so the reply has to begin with
        // the address and not merely contain it.
        ASSERT_EQ(reply.body.rfind(service.baseUrl() + "i/", 0), 0u) << reply.body;
        EXPECT_EQ(reply.body.find("NOTLOGINED"), std::string::npos);
        // At least 128 random bits, URL-safe: 22 Base64url characters and the real type.
        const std::string name = nameOf(reply.body);
        // A Base64url character carries 6 bits: 21 would hold 126, so 128 bits need 22. The other
        // 4 are the dot and a three-letter extension.
        EXPECT_EQ(name.size(), 22u + 4u) << name;
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_."),
                  std::string::npos);

        const Answer picture = get(service.port(), "/i/" + name);
        EXPECT_EQ(picture.status, 200);
        // Compared inside `EXPECT_TRUE` so that a failure prints the short message and not two
        // binary pictures.
        EXPECT_TRUE(picture.body == c.picture) << "the picture came back changed";
        EXPECT_EQ(picture.header("Content-Type"), c.type);
        EXPECT_EQ(picture.header("Content-Length"), std::to_string(c.picture.size()));
        EXPECT_EQ(picture.header("X-Content-Type-Options"), "nosniff");
        // It can be removed: kept by no shared cache, and asked for again by a browser.
        EXPECT_EQ(picture.header("Cache-Control"), "private, no-cache");
        EXPECT_FALSE(picture.header("Last-Modified").empty());
        const std::string etag = picture.header("ETag");
        ASSERT_FALSE(etag.empty());
        // The tag goes back exactly as it was received. A match has to give 304 without a body,
        // which spares a browser the download that `no-cache` makes it ask about.
        const Answer again = get(service.port(), "/i/" + name, {"If-None-Match: " + etag});
        EXPECT_EQ(again.status, 304);
        EXPECT_TRUE(again.body.empty());
        // HEAD must announce the length of the picture although it sends none of it, so the
        // expected value is the full size and not 0.
        const Answer head = ask(service.port(), "HEAD /i/" + name +
                                                    " HTTP/1.1\r\nHost: x\r\nConnection: "
                                                    "close\r\n\r\n");
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("Content-Length"), std::to_string(c.picture.size()));
    }
}

// Failed credentials do not lose the picture: the upload is still answered with 200 and stored,
// and only the mark before the address tells the difference. The last check reads the picture back
// to prove it.
TEST_P(Upload, WithoutAKnownAccountTheAddressCarriesTheAnonymousMark)
{
    ServiceProcess service(start());
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const std::string picture = pngPicture(20, 10);
    struct Case
    {
        const char* what;
        std::string login, password;
    };
    for (const Case& c : {Case{"no account", "", ""}, Case{"a wrong password", "ann", "wrong"},
                          Case{"an unknown login", "nobody", "pw"}}) {
        const Answer reply = ask(
            service.port(), uploadRequest(service.port(), picture, false, "", c.login, c.password));
        EXPECT_EQ(reply.status, 200) << c.what;
        EXPECT_EQ(reply.body.rfind("NOTLOGINED-" + service.baseUrl() + "i/", 0), 0u)
            << c.what << ": " << reply.body;
        EXPECT_TRUE(get(service.port(), "/i/" + nameOf(reply.body)).body == picture) << c.what;
    }
}

TEST_P(Upload, TheAccountCheckAnswersOneOnlyForTheRightPassword)
{
    ServiceProcess service(start());
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    // A password beyond ASCII: the program sends the digest of its 8-bit bytes.
    std::string out;
    // The command reads the password from its input as UTF-8, where the umlaut takes two bytes.
    // The check below sends it as the single byte E4, so the two agree only if the command
    // converts the password before hashing.
    ASSERT_EQ(runCommand({"account", "add", "jürgen", "--config", service.configFile(), "--data",
                          service.data()},
                         "pässword\n", &out),
              0)
        << out;
    struct Case
    {
        std::string login, password, answer;
    };
    // An unknown login gets the same "0" as a wrong password. In the last case the hex escape ends
    // by itself, because "s" is no hex digit.
    for (const Case& c : {Case{"ann", "pw", "1"}, Case{"ann", "wrong", "0"},
                          Case{"nobody", "pw", "0"}, Case{"jürgen", "p\xe4ssword", "1"}}) {
        const Answer reply = ask(service.port(), checkRequest(service.port(), c.login, c.password));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.answer) << c.login << " " << c.password;
    }
}

TEST_P(Upload, SignUpMakesAnAccountTheProgramCanUse)
{
    ServiceStart options;
    // Seven sign-up posts follow from one address; the limit is raised well above that so that it
    // cannot decide their status.
    options.config = {"sign_ups_per_address = 100"};
    ServiceProcess service(start(options));
    const Answer form = get(service.port(), "/sign_up/");
    ASSERT_EQ(form.status, 200);
    ASSERT_EQ(form.setCookies.size(), 1u);
    // A browser sends back only the name and value, so everything from the first semicolon on, the
    // attributes, is cut off.
    const std::string cookie = form.setCookies[0].substr(0, form.setCookies[0].find(';'));
    EXPECT_NE(form.setCookies[0].find("HttpOnly"), std::string::npos);
    EXPECT_NE(form.setCookies[0].find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(form.body.find("24 hours"), std::string::npos);
    const auto at = form.body.find("name=\"csrf\" value=\"");
    ASSERT_NE(at, std::string::npos);
    // 19 is the length of the text searched for above, so the token starts at `at + 19` and runs
    // up to the next quote.
    const std::string csrf = form.body.substr(at + 19, form.body.find('"', at + 19) - at - 19);

    // The login is percent-encoded UTF-8: %C3%AB is the last letter of the name that the account
    // check then uses.
    const std::string fields = "login=zo%C3%AB&password=secret&again=secret&csrf=" + csrf;
    const Answer made = postForm(service.port(), "/sign_up/", fields, {"Cookie: " + cookie});
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(ask(service.port(), checkRequest(service.port(), "zoë", "secret")).body, "1");

    struct Refusal
    {
        const char* what;
        std::string fields;
        bool withCookie;
        int status;
    };
    // Cookie and token of the first form are used again. The 409 and 400 cases rely on both still
    // being accepted after a successful sign-up; otherwise they would end in 403 before the fields
    // count.
    for (const Refusal& r : {
             Refusal{"the same login again", "login=zo%C3%AB&password=pw&again=pw&csrf=" + csrf,
                     true, 409},
             Refusal{"no form cookie", "login=abc&password=pw&again=pw&csrf=" + csrf, false, 403},
             Refusal{"a forged token", "login=abc&password=pw&again=pw&csrf=x" + csrf, true, 403},
             Refusal{"a login with a space", "login=a+b&password=pw&again=pw&csrf=" + csrf, true,
                     400},
             Refusal{"a one-letter login", "login=a&password=pw&again=pw&csrf=" + csrf, true, 400},
             Refusal{"passwords that differ", "login=abc&password=pw&again=wp&csrf=" + csrf, true,
                     400},
         }) {
        std::vector<std::string> headers;
        if (r.withCookie)
            headers.push_back("Cookie: " + cookie);
        EXPECT_EQ(postForm(service.port(), "/sign_up/", r.fields, headers).status, r.status)
            << r.what;
    }
    // Three of the refused forms asked for "abc" with this password. The "0" shows that none of
    // them left an account behind.
    EXPECT_EQ(ask(service.port(), checkRequest(service.port(), "abc", "pw")).body, "0");
}
