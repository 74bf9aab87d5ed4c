// A hostile client against the service's limits: a guesser from many addresses never locks the
// owner out, its waits grow, and a queue of right passwords holds up no picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// The counts live in the store: on each of them.
class PasswordLimits : public BothStores
{
};
VANTELO_BOTH_STORES(PasswordLimits);

std::string loopback(int n)
{
    return "127.0." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
}

std::string getRequest(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// A browser's sign-in on user/LOGIN from `source`, with the form and cookie of the page it
// got there first.
std::string signInRequest(int port, const std::string& login, const std::string& password,
                          const std::string& source)
{
    const Answer page = ask(port, getRequest("/user/" + login), source);
    const std::string form = "action=sign_in&password=" + password + "&csrf=" + csrfOf(page.body);
    return "POST /user/" + login + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " +
           cookieOf(page, "vantelo_form") +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

// The sign-up page's form as a browser at `source` fills it in for a new account.
std::string signUpRequest(int port, const std::string& login, const std::string& password,
                          const std::string& source)
{
    const Answer page = ask(port, getRequest("/sign_up/"), source);
    const std::string form = "login=" + login + "&password=" + password + "&again=" + password +
                             "&csrf=" + csrfOf(page.body);
    return "POST /sign_up/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: " +
           cookieOf(page, "vantelo_form") +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

bool accountCreated(const Answer& a)
{
    return a.status == 200 && a.body.find("Account created") != std::string::npos;
}

// The same sign-in's answer: its status.
int signInFrom(int port, const std::string& login, const std::string& password,
               const std::string& source)
{
    return ask(port, signInRequest(port, login, password, source), source).status;
}

bool isError(const Answer& a)
{
    return a.status == 200 && a.body.rfind("Error: ", 0) == 0;
}

} // namespace

TEST_P(PasswordLimits, AGuesserFromManyAddressesNeverLocksTheOwnerOut)
{
    ServiceStart options;
    options.config = {"login_failures = 3", "login_delay = 1h"};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    const std::string home = "127.0.0.5", picture = pngPicture(12, 12);
    // The owner's program checked the account from home once.
    ASSERT_EQ(ask(port, checkRequest(port, "ann", "pw"), home).body, "1");

    // Three guesses from two addresses: the login waits now, for every address that has not
    // shown its password before.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), "127.0.0.2").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "secret"), "127.0.0.2").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "bob-pw"), "127.0.0.3").body, "0");
    const Answer elsewhere = ask(port, checkRequest(port, "ann", "pw"), "127.0.0.6");
    EXPECT_TRUE(isError(elsewhere)) << elsewhere.body;

    // From home the right password still passes: the check, the upload and the sign-in.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), home).body, "1");
    const Answer upload = ask(port, uploadRequest(port, picture, false, "", "ann", "pw"), home);
    EXPECT_EQ(upload.body.rfind("http://", 0), 0u) << upload.body;
    EXPECT_EQ(signInFrom(port, "ann", "pw", home), 303);
    // While a wrong one from home is still only wrong.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), home).body, "0");

    // An upload from a limited address is kept without its account and tells nothing about
    // the password: the same answer for the right and a wrong one.
    for (const char* password : {"pw", "secret"}) {
        const Answer held =
            ask(port, uploadRequest(port, picture, false, "", "ann", password), "127.0.0.6");
        EXPECT_EQ(held.body.rfind("NOTLOGINED-http://", 0), 0u) << password << ": " << held.body;
        EXPECT_EQ(get(port, "/i/" + nameOf(held.body)).body, picture);
    }
    // The sign-in page says the same from there.
    EXPECT_EQ(signInFrom(port, "ann", "pw", "127.0.0.6"), 429);
}

TEST_P(PasswordLimits, EachWrongPasswordPastTheFreeOnesWaitsTwiceAsLong)
{
    TempFolder folder;
    const std::string clock = folder.path() + "/clock";
    writeFile(clock, "0");
    ServiceStart options;
    options.config = {"login_failures = 2", "login_delay = 60s", "login_delay_max = 200s",
                      "login_window = 1d", "test_clock_file = " + clock};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    auto check = [&](const char* password, int at) {
        writeFile(clock, std::to_string(at));
        return ask(port, checkRequest(port, "ann", password), "127.0.0.2");
    };
    EXPECT_EQ(check("wrong", 0).body, "0");
    EXPECT_EQ(check("wrong", 0).body, "0");
    // 60 s after the second failure, then 120, then at most 200 s after each.
    EXPECT_TRUE(isError(check("pw", 59)));
    EXPECT_EQ(check("wrong", 60).body, "0");
    EXPECT_TRUE(isError(check("pw", 179)));
    EXPECT_EQ(check("wrong", 180).body, "0");
    EXPECT_TRUE(isError(check("pw", 379)));
    EXPECT_EQ(check("wrong", 380).body, "0");
    EXPECT_TRUE(isError(check("pw", 579)));
    // A try held back counts nothing: the right password passes once the wait is over.
    EXPECT_EQ(check("pw", 580).body, "1");
    // The failures leave the window at last and the free ones come back.
    EXPECT_EQ(check("wrong", 580 + 86400 + 1).body, "0");
    EXPECT_EQ(check("pw", 580 + 86400 + 1).body, "1");
}

TEST_P(PasswordLimits, AKnownAddressOutlivesARestartOfTheService)
{
    TempFolder folder;
    ServiceStart options = start();
    options.config.push_back("login_failures = 2");
    options.config.push_back("login_delay = 1h");
    const std::string data = folder.path() + "/data";
    {
        ServiceProcess first(options, data);
        ASSERT_TRUE(addAccount(first, "ann", "pw"));
        ASSERT_EQ(ask(first.port(), checkRequest(first.port(), "ann", "pw"), "127.0.0.5").body,
                  "1");
    }
    ServiceProcess second(options, data);
    const int port = second.port();
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), "127.0.0.2").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "secret"), "127.0.0.3").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.4").body.rfind("Error: ", 0), 0u);
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.5").body, "1");
}

TEST_P(PasswordLimits, TheOperatorListsTheLimitsAndLiftsThem)
{
    ServiceStart options;
    options.config = {"login_failures = 2", "login_delay = 1h"};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    ASSERT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.5").body, "1");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "wrong"), "127.0.0.2").body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "secret"), "127.0.0.2").body, "0");
    auto command = [&](std::vector<std::string> words, std::string* out) {
        words.insert(words.end(), {"--config", service.configFile(), "--data", service.data()});
        return runCommand(words, "", out);
    };
    std::string listed;
    ASSERT_EQ(command({"limits", "list"}, &listed), 0) << listed;
    for (const char* line :
         {"login-by-address: 127.0.0.2: 2, the latest ", "login-by-login: ann: 2, the latest ",
          "known address: ann at 127.0.0.5 until "})
        EXPECT_NE(listed.find(line), std::string::npos) << line << " in\n" << listed;

    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.2").body.rfind("Error: ", 0), 0u);
    std::string said;
    EXPECT_EQ(command({"limits", "lift", "127.0.0.2"}, &said), 0) << said;
    EXPECT_NE(said.find("Lifted the limits on 127.0.0.2"), std::string::npos) << said;
    // The login is still counted, from every address it is not known at.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.2").body.rfind("Error: ", 0), 0u);
    EXPECT_EQ(command({"limits", "lift", "ann"}, &said), 0) << said;
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.2").body, "1");
    EXPECT_EQ(command({"limits", "lift", "127.0.0.9"}, &said), 1) << said;
    EXPECT_NE(said.find("nothing is counted for 127.0.0.9"), std::string::npos) << said;
}

// Correct passwords cost the slow hash: a queue of them is bounded per address and per
// account, and pictures are answered past it.
TEST_P(PasswordLimits, RightPasswordsAreBoundedPerAddressAndPerAccount)
{
    ServiceStart options;
    options.config = {"password_checks_per_address = 2", "password_checks_per_account = 3",
                      "sign_ups_per_address = 100"};
    ServiceProcess service(start(options));
    for (const char* login : {"ann", "bob", "cy"})
        ASSERT_TRUE(addAccount(service, login, "pw"));
    const int port = service.port();
    struct Sent
    {
        std::string login, source;
    };
    auto burst = [&](const std::vector<Sent>& sent) {
        std::vector<Answer> answers(sent.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < sent.size(); ++i)
            threads.emplace_back([&, i] {
                answers[i] = ask(port, checkRequest(port, sent[i].login, "pw"), sent[i].source);
            });
        for (auto& t : threads)
            t.join();
        return answers;
    };
    auto count = [](const std::vector<Answer>& answers, const std::string& body) {
        return std::count_if(answers.begin(), answers.end(),
                             [&](const Answer& a) { return a.body == body; });
    };
    auto busy = [](const std::vector<Answer>& answers) {
        return std::count_if(answers.begin(), answers.end(), [](const Answer& a) {
            return a.body.rfind("Error: The service is busy", 0) == 0;
        });
    };
    // Twelve at once from one address for two accounts: at most two wait at a time.
    std::vector<Sent> oneAddress;
    for (int i = 0; i < 12; ++i)
        oneAddress.push_back({i % 2 ? "ann" : "bob", "127.0.0.2"});
    const auto fromOne = burst(oneAddress);
    EXPECT_GE(count(fromOne, "1"), 2);
    EXPECT_GE(busy(fromOne), 1);
    EXPECT_EQ(count(fromOne, "1") + busy(fromOne), 12);
    // Twelve at once from twelve addresses for one account: at most three.
    std::vector<Sent> oneAccount;
    for (int i = 0; i < 12; ++i)
        oneAccount.push_back({"cy", loopback(10 + i)});
    const auto forOne = burst(oneAccount);
    EXPECT_GE(count(forOne, "1"), 3);
    EXPECT_GE(busy(forOne), 1);
    EXPECT_EQ(count(forOne, "1") + busy(forOne), 12);
    // A busy answer is no failure: nothing is held against the address or the account.
    EXPECT_EQ(ask(port, checkRequest(port, "cy", "pw"), loopback(10)).body, "1");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw"), "127.0.0.2").body, "1");

    // New accounts' hashes wait under the same bounds: twelve sign-ups at once from one
    // address, their forms fetched first so that they come together.
    std::vector<std::string> signUps;
    for (int i = 0; i < 12; ++i)
        signUps.push_back(signUpRequest(port, "new" + std::to_string(i), "pw", "127.0.0.3"));
    std::vector<Answer> made(signUps.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < signUps.size(); ++i)
            threads.emplace_back([&, i] { made[i] = ask(port, signUps[i], "127.0.0.3"); });
        for (auto& t : threads)
            t.join();
    }
    const auto created = std::count_if(made.begin(), made.end(), accountCreated);
    const auto refused = std::count_if(made.begin(), made.end(), [](const Answer& a) {
        return a.status == 503 && a.body.find("Too many sign-ups at once") != std::string::npos &&
               a.header("retry-after") == "5";
    });
    EXPECT_GE(created, 2);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(created + refused, 12);
    // Each account made has its password; the busy ones were not made, and may sign up again.
    // Each asked from an address of its own: ten logins not made, asked from one, would hit
    // that address's wrong-password limit.
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(ask(port, checkRequest(port, "new" + std::to_string(i), "pw"),
                      loopback(40 + static_cast<int>(i)))
                      .body,
                  accountCreated(made[i]) ? "1" : "0")
            << i;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (accountCreated(made[i]))
            continue;
        const std::string again = signUpRequest(port, "new" + std::to_string(i), "pw", "127.0.0.3");
        EXPECT_TRUE(accountCreated(ask(port, again, "127.0.0.3"))) << i;
    }
}

TEST_P(PasswordLimits, APictureIsAnsweredWhileManyPasswordsWaitForTheHash)
{
    ServiceStart options;
    options.config = {"password_checks = 1000", "password_checks_per_account = 1000"};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    const std::string picture = pngPicture(16, 16);
    const std::string name =
        nameOf(ask(port, uploadRequest(port, picture, false, "", "ann", "pw")).body);

    // More hashes than the service has workers, each from an address of its own: the
    // program's account checks, a browser's sign-ins on the gallery, and sign-ups of new
    // accounts; the answers in the order they come.
    constexpr int Checks = 64;
    enum Kind { AccountCheck, SignIn, SignUp };
    for (const Kind kind : {AccountCheck, SignIn, SignUp}) {
        SCOPED_TRACE(kind == AccountCheck ? "account checks"
                     : kind == SignIn     ? "sign-ins on the gallery"
                                          : "sign-ups");
        std::mutex lock;
        std::vector<std::string> order;
        std::atomic<int> sent{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < Checks; ++i)
            threads.emplace_back([&, i] {
                const std::string source = loopback(100 * (kind + 1) + i);
                const std::string login = "new" + std::to_string(i);
                const std::string request = kind == AccountCheck ? checkRequest(port, "ann", "pw")
                                            : kind == SignIn
                                                ? signInRequest(port, "ann", "pw", source)
                                                : signUpRequest(port, login, "pw", source);
                ++sent;
                const Answer a = ask(port, request, source);
                const bool right = kind == AccountCheck ? a.body == "1"
                                   : kind == SignIn     ? a.status == 303
                                                        : accountCreated(a);
                std::lock_guard hold(lock);
                order.push_back(right ? "check"
                                      : "check: " + std::to_string(a.status) + " " + a.body);
            });
        while (sent < Checks)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Time for the checks to reach the service before the picture is asked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Answer got = get(port, "/i/" + name);
        {
            std::lock_guard hold(lock);
            order.push_back("picture");
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == picture);
        ASSERT_EQ(order.size(), Checks + 1u);
        const auto at = std::find(order.begin(), order.end(), "picture") - order.begin();
        EXPECT_LT(at, Checks / 2) << "the picture waited behind the password hashes";
        // Every one arrived and was answered right.
        EXPECT_EQ(std::count(order.begin(), order.end(), "check"), Checks);
    }
    // Each new account keeps the password it was made with.
    for (int i = 0; i < Checks; ++i)
        EXPECT_EQ(ask(port, checkRequest(port, "new" + std::to_string(i), "pw"), loopback(i)).body,
                  "1")
            << i;
}

// Pictures without an account: a rate per address, a quota in all, and a switch.
class AnonymousLimits : public BothStores
{
protected:
    const std::string picture = pngPicture(10, 10);
    std::string upload(int port, const std::string& source, const std::string& login = "",
                       const std::string& password = "") const
    {
        return ask(port, uploadRequest(port, picture, false, "", login, password), source).body;
    }
    static bool anonymous(const std::string& body)
    {
        return body.rfind("NOTLOGINED-http://", 0) == 0;
    }
};
VANTELO_BOTH_STORES(AnonymousLimits);

TEST_P(AnonymousLimits, EachAddressHasARate)
{
    ServiceStart options;
    options.config = {"anonymous_per_address = 3", "anonymous_quota = 0"};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(anonymous(upload(port, "127.0.0.2"))) << i;
    EXPECT_EQ(upload(port, "127.0.0.2").rfind("Error: Too many pictures without an account", 0),
              0u);
    // A wrong password would be kept without its account: refused the same.
    EXPECT_EQ(upload(port, "127.0.0.2", "ann", "wrong").rfind("Error: Too many pictures", 0), 0u);
    // The account's own uploads and another address are not held back.
    EXPECT_EQ(upload(port, "127.0.0.2", "ann", "pw").rfind("http://", 0), 0u);
    EXPECT_TRUE(anonymous(upload(port, "127.0.0.3")));
}

TEST_P(AnonymousLimits, AllAddressesHaveAQuota)
{
    TempFolder folder;
    const std::string clock = folder.path() + "/clock";
    writeFile(clock, "0");
    ServiceStart options;
    // Room for two of them.
    options.config = {
        "anonymous_per_address = 0", "anonymous_quota = " + std::to_string(picture.size() * 5 / 2),
        "anonymous_lifetime = 1h", "sweep_interval = 1s", "test_clock_file = " + clock};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "bob", "bob-pw"));
    const int port = service.port();
    EXPECT_TRUE(anonymous(upload(port, "127.0.0.2")));
    EXPECT_TRUE(anonymous(upload(port, "127.0.0.3")));
    const std::string full = upload(port, "127.0.0.4");
    EXPECT_EQ(full.rfind("Error: The service keeps no more pictures without an account", 0), 0u)
        << full;
    // The refused picture's bytes, written while it was checked, are gone with the answer.
    if (GetParam() == StoreKind::Sqlite) {
        EXPECT_EQ(pictureFiles(service.data()).size(), 2u);
    }
    EXPECT_EQ(upload(port, "127.0.0.4", "bob", "bob-pw").rfind("http://", 0), 0u);
    // Once they expired and went, there is room again.
    writeFile(clock, std::to_string(3601));
    std::string again;
    for (int i = 0; i < 100 && !anonymous(again); ++i) {
        again = upload(port, "127.0.0.4");
        if (!anonymous(again))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(anonymous(again)) << again;
}

TEST_P(AnonymousLimits, TheOperatorTurnsOffPicturesWithoutAnAccountAndSignUp)
{
    ServiceStart options;
    options.config = {"anonymous_uploads = off", "sign_up = off"};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    const std::string picture = pngPicture(10, 10);
    struct Case
    {
        const char* login;
        const char* password;
        const char* answer;
    };
    for (const Case& c : {Case{"", "", "Error: This service keeps pictures for its accounts only"},
                          Case{"ann", "wrong", "Error: Login or Password did not match."},
                          Case{"ann", "pw", "http://"}}) {
        const Answer a = ask(port, uploadRequest(port, picture, false, "", c.login, c.password));
        EXPECT_EQ(a.body.rfind(c.answer, 0), 0u) << c.login << ": " << a.body;
    }
    EXPECT_EQ(get(port, "/sign_up/").status, 403);
    // No page offers a new account: not the home page, nor the frame of a gallery or of a
    // missing account's page.
    for (const char* path : {"/", "/user/ann", "/user/nobody"}) {
        const Answer page = get(port, path);
        EXPECT_EQ(page.status, std::string(path) == "/user/nobody" ? 404 : 200) << path;
        EXPECT_NE(page.body.find("<header"), std::string::npos) << path;
        EXPECT_EQ(page.body.find("sign_up"), std::string::npos) << path;
    }
    // Not even a form the page never showed makes an account.
    const Answer made = postForm(port, "/sign_up/", "login=eve&password=x&again=x&csrf=whatever");
    EXPECT_EQ(made.status, 403);
    EXPECT_EQ(get(port, "/user/eve").status, 404);
}
