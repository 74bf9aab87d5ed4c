// Logins and page numbers from outside: new logins that look like others are refused, logins
// longer than any cost nothing to keep, an unknown login costs the same work as a known one,
// and no page number is a server error; on each store.
#include <cctype>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// Drives a running service over HTTP and through its command line, and judges it by response
// bodies, statuses and exit codes. Each test starts its own service, adds the accounts it needs
// with the operator's command, then asks about logins; a check body of "1" means the login and
// password were accepted, "0" that they were not. Requests name a source address where attempts
// are counted, so one test step does not use up another's allowance. The fixture's rename goes
// past the service straight into the store, and only works on the store kind the test runs with.
class AccountInput : public BothStores
{
protected:
    // Renames an account in the store itself, as an older service may have made it.
    void rename(const ServiceProcess& service, const std::string& from, const std::string& to)
    {
        const std::string sql =
            "UPDATE accounts SET login = '" + to + "' WHERE login = '" + from + "'";
        if (GetParam() == StoreKind::Postgres) {
            testPostgres().query(store().databaseName(), sql);
            return;
        }
        sqlite3* db = nullptr;
        // A failed ASSERT here ends only this helper, not the test that called it. An UPDATE that
        // matches no row still gives SQLITE_OK, so the caller has to check that the new name
        // works.
        ASSERT_EQ(sqlite3_open((service.data() + "/service.db").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
        sqlite3_free(error);
        sqlite3_close(db);
    }
};
VANTELO_BOTH_STORES(AccountInput);

std::string percentEncodeForm(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // isalnum is undefined for negative values, and bytes of UTF-8 text are negative where
        // char is signed. The shift and mask below also need the value in 0 to 255: byte 0xD0
        // gives 13 and 0, written "%D0".
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '.' || c == '_' || c == '-') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

Answer signUp(int port, const std::string& login, const std::string& password)
{
    // The token and the cookie must come from the same answer, so the form is fetched anew for
    // each sign-up. The password goes into the body as it is; only the login is encoded.
    const Answer form = get(port, "/sign_up/");
    return postForm(port, "/sign_up/",
                    "login=" + percentEncodeForm(login) + "&password=" + password +
                        "&again=" + password + "&csrf=" + csrfOf(form.body),
                    {"Cookie: " + cookieOf(form, "vantelo_form")});
}

} // namespace

TEST_P(AccountInput, NewLoginsThatLookLikeOthersAreRefusedOnSignUpAndByTheOperator)
{
    ServiceStart options;
    // The eleven sign-ups below come from one address; the raised limit keeps a 400 or a 200 a
    // matter of the login alone.
    options.config = {"sign_ups_per_address = 100"};
    ServiceProcess service(start(options));
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    ASSERT_TRUE(addAccount(service, "l0gin", "pw"));
    struct Case
    {
        const char* what;
        std::string login;
    };
    // Five of these resemble "ann" or "l0gin". The other four, such as the full-width "anny" and
    // the 33 letters, resemble no account here and must be refused for what they are made of or
    // for their length.
    for (const Case& c : {
             Case{"a Cyrillic a among Latin letters", "\xd0\xb0nn"},
             Case{"a Greek alpha among Latin letters", "\xce\xb1nn2"},
             Case{"the invisible Hangul filler", "ann\xe3\x85\xa4"},
             Case{"a zero-width joiner", "an\xe2\x80\x8dn"},
             Case{"full-width letters", "\xef\xbd\x81\xef\xbd\x8e\xef\xbd\x8e\xef\xbd\x99"},
             Case{"another case of a login", "Ann"},
             Case{"capital I for l and O for 0", "IOgin"},
             Case{"Arabic-Indic digits mixed with ASCII ones", "bob1\xd9\xa2"},
             Case{"33 characters", std::string(33, 'b')},
         }) {
        const Answer page = signUp(port, c.login, "pw");
        EXPECT_EQ(page.status, 400) << c.what << ": " << page.body;
        std::string out;
        EXPECT_EQ(runCommand({"account", "add", c.login, "--config", service.configFile(), "--data",
                              service.data()},
                             "pw\n", &out),
                  2)
            << c.what << ": " << out;
        // Neither way left an account behind. For "Ann" it also shows that a login is not folded
        // to the existing "ann", whose password is the same.
        EXPECT_EQ(ask(port, checkRequest(port, c.login, "pw")).body, "0") << c.what;
    }
    // Logins of one script, and new ones unlike any, still go in either way.
    EXPECT_EQ(signUp(port, "ann.b", "pw").status, 200);
    EXPECT_EQ(signUp(port, "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", "pw").status, 200); // Ωμέγα
    EXPECT_TRUE(addAccount(service, "\xd0\x9e\xd0\xbb\xd1\x8f", "pw"));                    // Оля
    EXPECT_TRUE(addAccount(service, "bob_2", "pw"));
    for (const char* login :
         {"ann.b", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", "\xd0\x9e\xd0\xbb\xd1\x8f", "bob_2"})
        EXPECT_EQ(ask(port, checkRequest(port, login, "pw")).body, "1") << login;
}

TEST_P(AccountInput, AnAccountWhoseLoginTheRulesWouldRefuseNowStillWorks)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const std::string lookAlike = "\xd0\xb0nn"; // Cyrillic a
    rename(service, "ann", lookAlike);
    EXPECT_EQ(ask(port, checkRequest(port, lookAlike, "pw")).body, "1");
    // The old name must fail, or the look-alike would have been accepted merely by being taken for
    // "ann".
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "0");
    const Answer reply =
        ask(port, uploadRequest(port, pngPicture(10, 10), false, "", lookAlike, "pw"));
    EXPECT_EQ(reply.body.find("NOTLOGINED"), std::string::npos) << reply.body;
}

TEST_P(AccountInput, ALoginLongerThanAnyIsNeitherAnErrorNorCounted)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    for (const std::size_t size : {std::size_t(129), std::size_t(2700), std::size_t(1) << 20}) {
        const std::string login(size, 'x');
        // From one address after another, more times than a login's wrong passwords may be.
        for (int i = 0; i < 12; ++i) {
            // The remainders of the three sizes by 7 are 3, 5 and 4, so the last number runs over
            // 61 to 72, 101 to 112 and 81 to 92: no address is used for two checks.
            const std::string source = "127.0.1." + std::to_string(i + 1 + (size % 7) * 20);
            const Answer check = ask(port, checkRequest(port, login, "pw"), source);
            EXPECT_EQ(check.status, 200) << size;
            EXPECT_EQ(check.body, "0") << size << " from " << source;
        }
        const Answer upload =
            ask(port, uploadRequest(port, pngPicture(10, 10), false, "", login, "pw"), "127.0.2.1");
        EXPECT_EQ(upload.status, 200);
        EXPECT_NE(upload.body.find("NOTLOGINED"), std::string::npos) << upload.body;
    }
    if (GetParam() == StoreKind::Postgres) {
        const auto count = [&](const char* kind) {
            return testPostgres().scalar(
                store().databaseName(),
                std::string("SELECT count(*) FROM attempts WHERE kind = '") + kind + "'");
        };
        EXPECT_EQ(count("login-by-login"), "0");
        // Three sizes, each with 12 checks and one upload, make 39 attempts. They count against
        // the address only, so the long login itself is never kept as a key.
        EXPECT_EQ(count("login-by-address"), "39");
    }
    // The account itself is untouched.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.3.1").body, "1");
}

TEST_P(AccountInput, AnUnknownLoginCostsTheSameWorkAsAKnownOne)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    // Returns the CPU ticks the service process spent on n wrong passwords. "ann" is repeated as
    // it stands, while another login gets the index added, so "nobody" becomes "nobody0" to
    // "nobody5" and no unknown name repeats within a call.
    const auto work = [&](const std::string& login, int n) {
        const long before = cpuTicks(service.pid());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(
                ask(port,
                    checkRequest(port, login + (login == "ann" ? "" : std::to_string(i)), "wrong"),
                    "127.0.4." + std::to_string(i + 1))
                    .body,
                "0");
        return cpuTicks(service.pid()) - before;
    };
    work("nobody", 1); // the first unknown login may make what the others are checked against
    const long known = work("ann", 6);
    const long unknown = work("nobody", 6);
    // With no measurable work for the known login, the comparison below would prove nothing.
    EXPECT_GT(known, 0);
    // CPU time, not the clock: the same hashing work either way, whatever else the machine does.
    EXPECT_GT(unknown * 2, known) << "ticks for known " << known << ", unknown " << unknown;
}

TEST_P(AccountInput, AnyPageNumberGivesAPage)
{
    ServiceProcess service(start());
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    ask(port, uploadRequest(port, pngPicture(10, 10), false, "", "ann", "pw"));
    // The owner, signed in, sees the gallery's pictures.
    const std::string cookie = "Cookie: " + sessionCookie(port, "ann", "pw");
    // The largest 32-bit int, one past it, a number too large for 64 bits, then negative, zero and
    // malformed ones. The last fits an int by itself, but no longer once multiplied by 11 or more,
    // as an offset into the rows might be.
    for (const char* page : {"2147483647", "2147483648", "99999999999999999999", "-1", "0", "x", "",
                             "1e9", "214748364"}) {
        const Answer answer = get(port, std::string("/user/ann?page=") + page, {cookie});
        EXPECT_EQ(answer.status, 200) << page;
    }
    // An empty page would also answer 200, so the first page must still show the uploaded
    // picture's thumbnail.
    EXPECT_NE(get(port, "/user/ann?page=1", {cookie}).body.find("/t/"), std::string::npos);
}
